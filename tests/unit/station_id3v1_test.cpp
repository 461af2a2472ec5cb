/*
 * Checks ID3v1 tagging from text conversion, through the layout of the 128-byte block, to the tag
 * at the end of a file on disk. Conversion cases go straight through the sqtext functions, and
 * block cases look at the bytes that BuildId3v1Block returns. File cases write with WriteId3v1File
 * in a temporary folder and read back with ReadId3v1File. The task fixture reaches files by task
 * and song number through the shared DownTasks table, so it clears that table around each test.
 * The closing tests cover the UTF-8 helpers on their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/utf8_text.h"
#include "stations/id3v1.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

// Gives -1 when stat fails, so a missing file is not mistaken for an empty one, which gives 0.
int64_t SizeOf(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Neighbouring bytes differ by 7 (3, 10, 17, ...) and the pattern repeats only after 256 bytes, so
// shifted or overwritten audio shows up in a comparison. "TAG" can never occur in it, because "T"
// to "A" is a step of -19.
std::string Audio(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Each text fits its field uncut; only the year fills its field completely. Tests that need one
// different value change it on the returned copy.
TId3v1Tag SampleTag() {
  TId3v1Tag t;
  t.Title = "Song";
  t.Artist = "Artist";
  t.Album = "Album";
  t.Year = "2024";
  t.Comment = "Comment";
  t.Track = 7;
  t.Genre = 12;
  return t;
}

TEST(StationId3v1, BlockLayoutIsId3v11) {
  const std::string b = BuildId3v1Block(SampleTag());
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b.substr(0, 3), "TAG");
  EXPECT_EQ(b.substr(3, 4), "Song");
  // The title starts at 3 and has four characters, so 7 is the first padding byte.
  EXPECT_EQ(b[7], '\0');
  // Each offset is the previous one plus that field's length: 3+30=33, 33+30=63, 63+30=93,
  // 93+4=97, and the 28-byte comment ends at 125.
  EXPECT_EQ(b.substr(33, 6), "Artist");
  EXPECT_EQ(b.substr(63, 5), "Album");
  EXPECT_EQ(b.substr(93, 4), "2024");
  EXPECT_EQ(b.substr(97, 7), "Comment");
  EXPECT_EQ(b[125], '\0') << "the zero byte before the track number";
  EXPECT_EQ(static_cast<unsigned char>(b[126]), 7);
  EXPECT_EQ(static_cast<unsigned char>(b[127]), 12);
}

// ID3v1 text is Latin-1: each character of the text is one byte, "?" for one outside Latin-1;
// a byte that starts no UTF-8 character (a station sending Latin-1 or Windows-1252) is read as
// its Windows-1252 character.
TEST(StationId3v1, TextsToAndFromLatin1) {
  // Valid UTF-8 inputs, checked in both directions where nothing is lost.
  const struct {
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"Artist", "Artist"},
      {"Bj\xC3\xB6rk - J\xC3\xB3ga", "Bj\xF6rk - J\xF3ga"},
      {"\xC2\xA0\xC2\xA9\xC3\xBF", "\xA0\xA9\xFF"},  // the first and last of the upper half
      {"\xC3\x98 \xCE\xA9 - \xE2\x82\xAC", "\xD8 ? - ?"},
      {"\xF0\x9F\x8E\xB5x", "?x"},  // one "?" a character, whatever its length
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "?\xF3" "d?"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqtext::Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
    // A "?" has lost the character it stands for, so only rows without one can be converted back
    // to the same text.
    if (c.latin1.find('?') == std::string::npos) {
      EXPECT_EQ(sqtext::Latin1ToUtf8(c.latin1), c.utf8) << c.utf8;
    }
  }
  // Inputs that are not valid UTF-8 as a whole, checked in one direction only. 0x80 is read as the
  // euro sign, which Latin-1 lacks, and gives "?"; 0x81 has no Windows-1252 character and keeps
  // its value.
  const struct {
    std::string eight, latin1;
  } undeclared[] = {
      {"Bj\xF6rk", "Bj\xF6rk"},
      {"\xFF\xFE", "\xFF\xFE"},
      {"Caf\xE9 \xC3\xA9", "Caf\xE9 \xE9"},                  // Latin-1 and UTF-8 in one title
      {"Bj\xC3\xB6rk \x96 J\xF3ga", "Bj\xF6rk ? J\xF3ga"},    // a Windows-1252 dash
      {"\x80\x81\x9F\xA0", "?\x81?\xA0"},                    // the euro sign, a control, "Ÿ"
      {"\xC3", "\xC3"},                                       // a character cut by the end
  };
  for (const auto& c : undeclared) EXPECT_EQ(sqtext::Utf8ToLatin1(c.eight), c.latin1) << c.eight;
  // Going back, the bytes are strict Latin-1: 0x80 becomes U+0080, not the euro sign that the
  // undeclared reading above takes it for.
  EXPECT_EQ(sqtext::Latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

// Fields are written in Latin-1 and cut at their length after the conversion (one byte a
// character, so never inside one), padded with zero bytes; read back they are UTF-8 again.
TEST(StationId3v1, FieldsAreLatin1CutAtTheirLength) {
  // Thirty characters fill a 30-byte field exactly once converted. Cutting the 60 UTF-8 bytes
  // first would leave only 15 of them.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "\xC3\xA9";  // 60 bytes of UTF-8
  // The offset selects the field under test, and room is that field's length in the block.
  const struct {
    std::string text;
    size_t offset, room;
    std::string field;
  } cases[] = {
      {std::string(40, 'x'), 3, 30, std::string(30, 'x')},
      {"20245", 93, 4, "2024"},
      {std::string(28, 'c') + "overflow", 97, 28, std::string(28, 'c')},
      {thirty + "more", 3, 30, std::string(30, '\xE9')},
      {std::string(29, 'a') + "\xC3\xA9", 33, 30, std::string(29, 'a') + "\xE9"},
      {std::string(29, 'b') + "\xE9", 63, 30, std::string(29, 'b') + "\xE9"},  // Latin-1 kept
      {std::string(29, 'b') + "\xE9\xE9", 63, 30, std::string(29, 'b') + "\xE9"},
      // UTF-8 with one stray byte: every character one byte, none cut.
      {std::string(28, 'd') + "\xC3\xA9\x96\xC3\xA9", 63, 30, std::string(28, 'd') + "\xE9?"},
      {"Bj\xC3\xB6rk", 33, 30, "Bj\xF6rk" + std::string(25, '\0')},
      {"\xE2\x82\xAC", 3, 30, "?" + std::string(29, '\0')},
  };
  for (const auto& c : cases) {
    // A new tag for each row keeps the other fields empty, so nothing carries over from the row
    // before.
    TId3v1Tag t;
    std::string* field = c.offset == 3 ? &t.Title : c.offset == 33 ? &t.Artist : c.offset == 63 ? &t.Album
                                                  : c.offset == 93 ? &t.Year : &t.Comment;
    *field = c.text;
    EXPECT_EQ(BuildId3v1Block(t).substr(c.offset, c.room), c.field) << c.text;
  }

  const std::string dir = MakeTempDir("id3latin");
  const std::string path = dir + "/song.mp3";
  WriteFile(path, Audio(300));
  TId3v1Tag t;
  t.Title = "J\xC3\xB3ga";
  t.Artist = "\xC3\x98 \xCE\xA9";
  t.Album = thirty;
  ASSERT_EQ(WriteId3v1File(path, t), Id3WriteResult::Written);
  // The tag follows the 300 audio bytes, and its title follows the three bytes of "TAG".
  EXPECT_EQ(ReadFile(path).substr(300 + 3, 4), "J\xF3ga");
  TId3v1Tag back;
  ASSERT_TRUE(ReadId3v1File(path, back));
  EXPECT_EQ(back.Title, "J\xC3\xB3ga");
  // The omega was already replaced when the tag was written, so reading cannot bring it back.
  EXPECT_EQ(back.Artist, "\xC3\x98 ?");
  EXPECT_EQ(back.Album, thirty);
  // What was read writes the same bytes again.
  EXPECT_EQ(BuildId3v1Block(back), ReadFile(path).substr(300));
}

// A number above 255 is reduced to its first two hex digits, not to its low byte: 300 is 0x12C and
// gives 0x12, where the low byte would be 0x2C. Negative numbers give 0xFF.
TEST(StationId3v1, NumberBytes) {
  struct {
    int32_t in;
    int out;
  } cases[] = {{0, 0}, {9, 9}, {255, 255}, {256, 0x10}, {300, 0x12}, {4096, 0x10}, {-1, 0xFF}, {-2, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(Id3NumberByte(c.in), c.out) << c.in;
}

TEST(StationId3v1, AppendsToAFileWithoutTagAndReplacesAnExistingOne) {
  const std::string dir = MakeTempDir("id3");
  const std::string path = dir + "/song.mp3";
  const std::string audio = Audio(5000);
  WriteFile(path, audio);

  ASSERT_EQ(WriteId3v1File(path, SampleTag()), Id3WriteResult::Written);
  // 5000 bytes of audio plus one block of 128.
  EXPECT_EQ(SizeOf(path), 5128);
  EXPECT_EQ(ReadFile(path).substr(0, 5000), audio) << "audio is never overwritten";

  TId3v1Tag again = SampleTag();
  again.Title = "Other";
  ASSERT_EQ(WriteId3v1File(path, again), Id3WriteResult::Written);
  EXPECT_EQ(SizeOf(path), 5128) << "a second write replaces the tag";
  EXPECT_EQ(ReadFile(path).substr(0, 5000), audio);
  TId3v1Tag back;
  ASSERT_TRUE(ReadId3v1File(path, back));
  EXPECT_EQ(back.Title, "Other");
  EXPECT_EQ(back.Artist, "Artist");
  EXPECT_EQ(back.Album, "Album");
  EXPECT_EQ(back.Year, "2024");
  EXPECT_EQ(back.Comment, "Comment");
  EXPECT_EQ(back.Track, 7);
  EXPECT_EQ(back.Genre, 12);
}

// Covers files around the size of one block, where looking for a tag 128 bytes before the end
// could go wrong. In the last row the file has 130 bytes, so a tag would have to start at 2; the
// "TAG" at 127 is content, and the size becomes 130+128=258.
TEST(StationId3v1, ShortFilesAreTaggedToo) {
  const std::string dir = MakeTempDir("id3");
  struct {
    std::string content;
    int64_t sizeAfter;
  } cases[] = {
      {"", 128},
      {Audio(10), 138},
      {Audio(128), 256},                                  // 128 bytes of audio: appended
      {BuildId3v1Block(TId3v1Tag{}), 128},                // a lone tag: replaced
      {Audio(127) + "TAG", 258},                          // "TAG" not at the tag's place
  };
  int n = 0;
  for (const auto& c : cases) {
    // The number is raised here, before the checks, so failure messages count the rows from 1
    // while the file names count from 0.
    const std::string path = dir + "/f" + std::to_string(n++);
    WriteFile(path, c.content);
    ASSERT_EQ(WriteId3v1File(path, SampleTag()), Id3WriteResult::Written) << n;
    EXPECT_EQ(SizeOf(path), c.sizeAfter) << n;
    TId3v1Tag back;
    ASSERT_TRUE(ReadId3v1File(path, back)) << n;
    EXPECT_EQ(back.Title, "Song");
    // Only a lone tag may lose its old content; for every other row the content must still be
    // there in front of the new tag.
    if (c.content.size() != 128 || c.content.compare(0, 3, "TAG") != 0) {
      EXPECT_EQ(ReadFile(path).substr(0, c.content.size()), c.content) << n;
    }
  }
}

TEST(StationId3v1, MissingAndUnwritableFiles) {
  const std::string dir = MakeTempDir("id3");
  EXPECT_EQ(WriteId3v1File(dir + "/none.mp3", SampleTag()), Id3WriteResult::FileNotFound);
  // The folder exists, so the result is a write error and not FileNotFound.
  EXPECT_EQ(WriteId3v1File(dir, SampleTag()), Id3WriteResult::WriteError) << "a folder cannot be tagged";
  EXPECT_EQ(WriteId3v1File("", SampleTag()), Id3WriteResult::FileNotFound);
}

TEST(StationId3v1, ReadingTrimsAndRefusesFilesWithoutTag) {
  const std::string dir = MakeTempDir("id3");
  // Built by hand, because the bytes below are ones another writer could leave, such as padding
  // spaces and a nonzero byte 125.
  std::string block(128, '\0');
  block.replace(0, 3, "TAG");
  block.replace(3, 9, "  Title \t");
  block.replace(97, 28, std::string(28, 'k'));
  block[125] = 9;  // older writers put 9 here; the comment still reads as its 28 bytes
  block[126] = 0;
  // 200 does not fit a signed char, so the reader has to take the byte as unsigned; otherwise the
  // genre would come back as -56.
  block[127] = static_cast<char>(200);
  WriteFile(dir + "/t.mp3", Audio(300) + block);
  TId3v1Tag t;
  ASSERT_TRUE(ReadId3v1File(dir + "/t.mp3", t));
  EXPECT_EQ(t.Title, "Title");
  EXPECT_EQ(t.Comment, std::string(28, 'k'));
  EXPECT_EQ(t.Track, 0);
  EXPECT_EQ(t.Genre, 200);

  WriteFile(dir + "/plain.mp3", Audio(300));
  // A failed read must also empty the tag it was given, or a caller would go on showing the
  // previous song's title.
  t.Title = "stale";
  EXPECT_FALSE(ReadId3v1File(dir + "/plain.mp3", t));
  EXPECT_TRUE(t.Title.empty());
  // Three bytes are too few to hold a block, even though they begin like one.
  WriteFile(dir + "/short.mp3", "TAG");
  EXPECT_FALSE(ReadId3v1File(dir + "/short.mp3", t));
  EXPECT_FALSE(ReadId3v1File(dir + "/none.mp3", t));
}

// DownTasks outlives a single test, so it is emptied on both sides: before, against leftovers from
// other tests, and after, so this one leaves none.
class StationId3v1Task : public ::testing::Test {
 protected:
  void SetUp() override { DownTasks.Clear(); }
  void TearDown() override { DownTasks.Clear(); }
};

// Song number 0 means the task's own LocalPath; 1 and up mean Mp3Songs at that number less one, so
// 2 is "two.mp3".
TEST_F(StationId3v1Task, TaskAndSongNumbersNameTheFile) {
  const std::string dir = MakeTempDir("id3task") + "/";
  WriteFile(dir + "task.mp3", Audio(400));
  WriteFile(dir + "two.mp3", Audio(400));
  const int32_t n = DownTasks.Append();
  {
    DownTaskInfo* t = TaskAt(n);
    t->LocalPath = dir + "task.mp3";
    t->Icy().Mp3Songs.resize(2);
    t->Icy().Mp3Songs[0].SongFolder = dir;
    t->Icy().Mp3Songs[0].SongFileName = "one.mp3";  // not on disk
    t->Icy().Mp3Songs[1].SongFolder = dir;
    t->Icy().Mp3Songs[1].SongFileName = "two.mp3";
    // The count is kept apart from the vector and has to agree with its size.
    t->Icy().Mp3SongQuan = 2;
  }
  EXPECT_EQ(WriteId3v1(n, 0, "T0", "A0", "", "", "", 0, 0), Id3WriteResult::Written);
  // The last two arguments are genre, then track: 3 and 4 come back below as Genre 3 and Track 4.
  EXPECT_EQ(WriteId3v1(n, 2, "T2", "A2", "Al", "1999", "c", 3, 4), Id3WriteResult::Written);
  // Three ways to the same result: a listed song that is not on disk, a song number above the
  // count of 2, and a task number that was never appended.
  EXPECT_EQ(WriteId3v1(n, 1, "T1", "A1", "", "", "", 0, 0), Id3WriteResult::FileNotFound);
  EXPECT_EQ(WriteId3v1(n, 3, "x", "", "", "", "", 0, 0), Id3WriteResult::FileNotFound);
  EXPECT_EQ(WriteId3v1(n + 1, 0, "x", "", "", "", "", 0, 0), Id3WriteResult::FileNotFound);

  EXPECT_EQ(ReadId3v1(n, 0).Title, "T0");
  const TId3v1Tag two = ReadId3v1(n, 2);
  EXPECT_EQ(two.Title, "T2");
  EXPECT_EQ(two.Artist, "A2");
  EXPECT_EQ(two.Year, "1999");
  EXPECT_EQ(two.Genre, 3);
  EXPECT_EQ(two.Track, 4);
  // This overload has no result code, so a file that cannot be read shows only as an empty tag.
  EXPECT_TRUE(ReadId3v1(n, 1).Title.empty());
}

TEST(TaskUtf8Text, ValidityAndCuts) {
  EXPECT_TRUE(sqtext::IsValidUtf8("plain"));
  EXPECT_TRUE(sqtext::IsValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"));
  EXPECT_FALSE(sqtext::IsValidUtf8("\xE9t\xE9"));      // Latin-1
  EXPECT_FALSE(sqtext::IsValidUtf8("\xC3"));           // cut short
  EXPECT_FALSE(sqtext::IsValidUtf8("\xC0\xAF"));       // overlong "/"
  EXPECT_FALSE(sqtext::IsValidUtf8("\xED\xA0\x80"));   // surrogate
  // The euro sign takes bytes 2 to 4, so a limit of 4 would split it and the cut falls back to 2.
  // With a limit of 5 it fits whole.
  EXPECT_EQ(sqtext::CutUtf8Safe("ab\xE2\x82\xAC", 4), "ab");
  EXPECT_EQ(sqtext::CutUtf8Safe("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(sqtext::CutUtf8Safe("\xF0\x9F\x8E\xB5x", 3), "");
  EXPECT_EQ(sqtext::CutUtf8Safe("ab", 0), "");
}

// A text that declares no character set: each well-formed UTF-8 character stays as it is, any
// other byte becomes its Windows-1252 character.
TEST(TaskUtf8Text, UndeclaredTextsAreReadOneCharacterAtATime) {
  // Malformed sequences are taken byte by byte: in the surrogate row ED, A0 and 80 become three
  // separate characters, the last one the euro sign.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Bj\xC3\xB6rk - J\xC3\xB3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga"},      // UTF-8 as it is
      {"\xF0\x9F\x8E\xB5 \xE2\x82\xAC", "\xF0\x9F\x8E\xB5 \xE2\x82\xAC"},
      {"Bj\xF6rk - J\xF3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga"},              // Latin-1
      {"Radio Z\xFCrich", "Radio Z\xC3\xBCrich"},
      {"A \x96 B \x80 \x9F", "A \xE2\x80\x93 B \xE2\x82\xAC \xC5\xB8"},  // Windows-1252's own
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // none there
      {"Caf\xC3\xA9 \x96 Cr\xE8me", "Caf\xC3\xA9 \xE2\x80\x93 Cr\xC3\xA8me"},  // mixed
      {"\xC3", "\xC3\x83"},                                             // cut by the end
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                 // surrogate
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string got = sqtext::UndeclaredToUtf8(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(sqtext::IsValidUtf8(got)) << c.in;
    // The output is valid UTF-8 and such text passes unchanged, so converting a text twice does no
    // harm.
    EXPECT_EQ(sqtext::UndeclaredToUtf8(got), got) << "read once: " << c.in;
  }
}

}  // namespace
