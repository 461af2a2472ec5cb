/*
 * Builds ICY streams in memory, where audio blocks of a fixed interval alternate with a length
 * byte and its metadata, and checks what the parser, the text helpers and the recorder make of
 * them. The parser tests feed the bytes in differing chunks and compare audio and metadata blocks
 * with those the builder noted down. The text tests hold tables of raw titles and the expected
 * names, tags or size texts. The recorder tests put one running task in the global table, feed a
 * recorder bound to it, then look at the song files, the task's song records and the fake view.
 * View requests wait in the main window queue, so a test drains it before it reads rows or sizes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/stations/song_list_commands.h"
#include "engine/icy_recorder.h"
#include "engine/task_log.h"
#include "platform/file_stream.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "platform/utf8_text.h"
#include "radio_panel_fakes.h"
#include "stations/id3v1.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_view.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

using sqtest::Exists;

// An ICY byte stream with its expected audio and metadata blocks.
struct IcyStream {
  // A stream and its parser or task must use the same interval: it is not written in the bytes, so
  // a mismatch would read audio as a length byte.
  explicit IcyStream(int64_t n) : N(n) {}
  int64_t N;
  std::string bytes;
  std::string audio;
  std::vector<std::string> metas;  // blocks with a length byte > 0, as they stand in the stream

  IcyStream& Audio(char fill) { return AudioBytes(static_cast<size_t>(N), fill); }
  // Raises every fifth byte by one, so 'a' with n = 6 gives "baaaab". A byte that is lost, doubled
  // or moved inside a block then breaks the comparison, which a block of equal bytes would show
  // only by its length. Called directly with n below the interval, it makes a stream that ends in
  // an open audio block, so nothing may be appended after it.
  IcyStream& AudioBytes(size_t n, char fill) {
    std::string a(n, fill);
    for (size_t i = 0; i < n; i += 5) a[i] = static_cast<char>(fill + 1);
    bytes += a;
    audio += a;
    return *this;
  }
  // A zero length byte means no metadata at this interval. Nothing goes into metas, since the
  // parser is not expected to report such a block.
  IcyStream& NoMeta() {
    bytes += '\0';
    return *this;
  }
  // Rounds the text up to whole units of 16 bytes and pads it with zeros, because the length byte
  // counts units. A text of 40 characters gives l = 3 and a block of 48 bytes, 8 of them padding.
  // The text may have at most 4080 characters, as 255 units are the most one byte can hold.
  IcyStream& Meta(const std::string& text) {
    const size_t l = (text.size() + 15) / 16;
    std::string block = text + std::string(l * 16 - text.size(), '\0');
    bytes += static_cast<char>(l);
    bytes += block;
    // The block is noted with its padding, so the parser has to hand on the zeros as well; cutting
    // them off is left to the title reading.
    metas.push_back(block);
    return *this;
  }
  // The fixed parts take 28 characters, so the title "One" makes 31 and fills two units with one
  // zero of padding. An empty title still sends a block of 32 bytes, which is not the same as
  // NoMeta.
  IcyStream& Title(const std::string& t) { return Meta("StreamTitle='" + t + "';StreamUrl='';"); }
};

struct ParseResult {
  std::string audio;
  std::vector<std::string> metas;
};

// Feeds s in pieces that end at the given offsets, then the remainder after the last one. The
// offsets must ascend and stay within s, as each piece's length is an unsigned difference. Two
// equal offsets feed an empty piece, which must succeed and change nothing. The parser is not
// reset first, so it goes on from whatever state the caller left it in.
ParseResult FeedAll(TIcyMetaParser& p, const std::string& s, const std::vector<size_t>& cuts) {
  ParseResult r;
  auto audio = [&](const char* d, size_t n) {
    // The bytes are copied at once, since the pointer leads into the caller's chunk. Returning
    // true tells the parser to go on.
    r.audio.append(d, n);
    return true;
  };
  auto meta = [&](const std::string& b) {
    r.metas.push_back(b);
    return true;
  };
  size_t from = 0;
  for (size_t c : cuts) {
    EXPECT_TRUE(p.Feed(s.data() + from, c - from, audio, meta));
    from = c;
  }
  EXPECT_TRUE(p.Feed(s.data() + from, s.size() - from, audio, meta));
  return r;
}

TEST(EngineIcyMetaParser, SameResultWhereverTheChunksAreCut) {
  IcyStream s(11);
  s.Audio('a').Title("One").Audio('b').NoMeta().Audio('c').Meta(std::string(40, 'm')).Audio('d').NoMeta()
      .Audio('e').Title("Two").AudioBytes(4, 'f');
  TIcyMetaParser whole(11);
  // The uncut parse is checked against the builder first, so a failure in the loops below points
  // to the cutting and not to the stream itself.
  const ParseResult ref = FeedAll(whole, s.bytes, {});
  ASSERT_EQ(ref.audio, s.audio);
  ASSERT_EQ(ref.metas, s.metas);

  // Every split into two and into three chunks.
  for (size_t i = 0; i <= s.bytes.size(); ++i) {
    // Starting j at i takes in the cases where the middle chunk is empty, and i = 0 or j at the
    // end makes the outer ones empty. The cuts thus fall before, after and inside length bytes,
    // metadata and audio.
    for (size_t j = i; j <= s.bytes.size(); ++j) {
      TIcyMetaParser p(11);
      const ParseResult r = FeedAll(p, s.bytes, {i, j});
      ASSERT_EQ(r.audio, s.audio) << i << "/" << j;
      ASSERT_EQ(r.metas, s.metas) << i << "/" << j;
    }
  }
  // One byte at a time.
  std::vector<size_t> cuts;
  for (size_t i = 1; i < s.bytes.size(); ++i) cuts.push_back(i);
  TIcyMetaParser bytewise(11);
  const ParseResult r = FeedAll(bytewise, s.bytes, cuts);
  EXPECT_EQ(r.audio, s.audio);
  EXPECT_EQ(r.metas, s.metas);
}

// Hands the parse from one parser to another through Save and Load at every offset, the two ends
// included. Both parsers share the same callbacks, so r collects one continuous result and any
// byte the saved state drops or repeats shows up in it.
TEST(EngineIcyMetaParser, TheSavedStateCarriesAcrossEveryCut) {
  IcyStream s(13);
  s.Audio('a').Title("One").Audio('b').NoMeta().Audio('c').Meta(std::string(33, 'm')).AudioBytes(5, 'd');
  for (size_t i = 0; i <= s.bytes.size(); ++i) {
    ParseResult r;
    auto audio = [&](const char* d, size_t n) {
      r.audio.append(d, n);
      return true;
    };
    auto meta = [&](const std::string& b) {
      r.metas.push_back(b);
      return true;
    };
    // Each chunk parsed by a parser of its own, as the worker's adapter does.
    TIcyMetaParser first(13);
    ASSERT_TRUE(first.Feed(s.bytes.data(), i, audio, meta));
    const TIcyParseState st = first.Save();
    TIcyMetaParser second(13);
    second.Load(st);
    ASSERT_TRUE(second.Feed(s.bytes.data() + i, s.bytes.size() - i, audio, meta));
    ASSERT_EQ(r.audio, s.audio) << i;
    ASSERT_EQ(r.metas, s.metas) << i;
  }
  // A cleared state starts at an audio block; states that cannot be right are dropped.
  TIcyMetaParser p(13);
  p.Load(TIcyParseState{});
  EXPECT_FALSE(p.IcyLengthPending());
  TIcyParseState bad;
  bad.IcyLengthPending = 1;
  // A block length has to be a multiple of 16, so 17 can't have come from a length byte.
  bad.IcyMetaLen = 17;
  bad.CarryQuan = 3;
  bad.Carry = "abc";
  p.Load(bad);
  EXPECT_FALSE(p.IcyLengthPending());
  // Now the length is possible, two units, but the 40 bytes said to be carried are more than the
  // block can hold, and Carry has just three. Accepting such a state would let the parser read
  // past its carry or wait for a negative remainder.
  bad.IcyMetaLen = 32;
  bad.CarryQuan = 40;
  p.Load(bad);
  EXPECT_FALSE(p.IcyLengthPending());
}

// Shows how much memory a parse needs: audio goes straight to the callback, and just an unfinished
// metadata block is kept between calls.
TEST(EngineIcyMetaParser, CarryHoldsOnlyTheOpenMetadataBlock) {
  IcyStream s(16000);
  s.Audio('a').Meta(std::string(4080, 'x')).Audio('b');  // the largest block: 255 x 16
  TIcyMetaParser p(16000);
  auto audio = [](const char*, size_t) { return true; };
  std::vector<std::string> metas;
  auto meta = [&](const std::string& b) {
    metas.push_back(b);
    return true;
  };
  ASSERT_TRUE(p.Feed(s.bytes.data(), 8192, audio, meta));
  EXPECT_EQ(p.HeldBytes(), 0u) << "audio is passed on, never held back";
  ASSERT_TRUE(p.Feed(s.bytes.data() + 8192, 8192, audio, meta));
  EXPECT_TRUE(p.IcyLengthPending());
  EXPECT_EQ(p.IcyMetaLen(), 4080u);
  // Of the 16384 bytes fed, 16000 were audio. The other 384 are the length byte and the first 383
  // bytes of the block, so HeldBytes counts the length byte too.
  EXPECT_EQ(p.HeldBytes(), 16384u - 16000u);
  ASSERT_TRUE(p.Feed(s.bytes.data() + 16384, s.bytes.size() - 16384, audio, meta));
  EXPECT_EQ(p.HeldBytes(), 0u);
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0], std::string(4080, 'x'));
}

TEST(EngineIcyMetaParser, AHugeIntervalNeedsNoBuffer) {
  // The largest 32-bit interval, about 2 GB of audio before the first length byte. The 4 MB fed
  // here must come through completely although no block ever ends, so the parser may neither
  // allocate by the interval nor wait for a full one.
  TIcyMetaParser p(2147483647);
  std::string chunk(65536, 'z');
  int64_t seen = 0;
  auto audio = [&](const char*, size_t n) {
    seen += static_cast<int64_t>(n);
    return true;
  };
  auto meta = [](const std::string&) { return true; };
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(p.Feed(chunk.data(), chunk.size(), audio, meta));
  EXPECT_EQ(seen, 64 * 65536);
  EXPECT_EQ(p.HeldBytes(), 0u);
}

TEST(EngineIcyMetaParser, ResetStartsAtAnAudioBlockAndAStopEndsTheParse) {
  IcyStream s(8);
  s.Audio('a').Title("X");
  TIcyMetaParser p(8);
  auto audio = [](const char*, size_t) { return true; };
  int metas = 0;
  auto meta = [&](const std::string&) {
    ++metas;
    return true;
  };
  // 12 bytes are the 8 of audio, the length byte and 3 bytes of metadata, which leaves the block
  // open for Reset to discard.
  ASSERT_TRUE(p.Feed(s.bytes.data(), 12, audio, meta));  // inside the metadata block
  EXPECT_GT(p.HeldBytes(), 0u);
  p.Reset();
  EXPECT_EQ(p.HeldBytes(), 0u);
  IcyStream t(8);
  t.Audio('c').Title("Y");
  // If anything of the old block were left, the first bytes of t would be taken as its remainder
  // and the audio would come out short.
  ParseResult r = FeedAll(p, t.bytes, {});
  EXPECT_EQ(r.audio, t.audio);
  ASSERT_EQ(r.metas.size(), 1u);

  TIcyMetaParser q(8);
  int calls = 0;
  // The audio callback returns false on its first call, which has to end Feed with false straight
  // away. With a second call it would return true, and the count below would give the mistake
  // away.
  EXPECT_FALSE(q.Feed(s.bytes.data(), s.bytes.size(), [&](const char*, size_t) { return ++calls > 1; }, meta));
  EXPECT_EQ(calls, 1);
  TIcyMetaParser none;
  EXPECT_FALSE(none.Feed("ab", 2, audio, meta)) << "no interval, no parse";
}

TEST(EngineIcyText, StreamTitles) {
  // Each case pairs a raw metadata block with the title expected from it. The title ends at a
  // quote followed by a semicolon, so "Rock; Roll" stays whole; a block without a closing quote,
  // or without an opening one, gives an empty title. The double quote in the "Odd" case is
  // accepted as a close too.
  struct {
    std::string block, title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {std::string("StreamTitle='Padded';") + std::string(10, '\0'), "Padded"},
      {"StreamTitle='';StreamUrl='http://x/';", ""},
      {"StreamTitle='Rock; Roll';StreamUrl='';", "Rock; Roll"},
      // Control characters go: C0, DEL, the five bytes Windows-1252 leaves without a
      // character, and C1 written as UTF-8; the other bytes of 0x80-0x9F are characters.
      {"StreamTitle='Line\r\nTwo';", "LineTwo"},
      {"StreamTitle='A\tB\x1B[1m\x7F - C\x81\x8D\x8F\x90\x9D\xC2\x85\xC2\x9F';", "AB[1m - C"},
      {"StreamTitle='\x85 \x80';", "\xE2\x80\xA6 \xE2\x82\xAC"},
      {"StreamTitle='No close", ""},
      {"StreamTitle=X;", ""},
      {"StreamTitle='Odd\";", "Odd"},
      // No character set is declared: UTF-8 stays, any other byte is its Windows-1252 character.
      {"StreamTitle='Bj\xC3\xB6rk - J\xC3\xB3ga';", "Bj\xC3\xB6rk - J\xC3\xB3ga"},
      {"StreamTitle='Bj\xF6rk - J\xF3ga';", "Bj\xC3\xB6rk - J\xC3\xB3ga"},
      {"StreamTitle='Caf\xC3\xA9 \x96 Cr\xE8me';", "Caf\xC3\xA9 \xE2\x80\x93 Cr\xC3\xA8me"},
      {"garbage", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(IcyStreamTitle(c.block), c.title) << c.block;
}

TEST(EngineIcyText, SongNamesAreSafe) {
  // Name cleaning replaces characters that file systems reserve with a hyphen one for one, so
  // "AC/DC: Back?" becomes "AC-DC- Back-". Dots at the start are dropped and a run of dots inside
  // shrinks to one, which is why "../../etc/passwd" ends as "-.-etc-passwd.mp3" and no parent
  // folder can be named.
  EXPECT_EQ(MakeSafeSongFileName("Artist - Song", ".mp3"), "Artist - Song.mp3");
  EXPECT_EQ(MakeSafeSongFileName("AC/DC: Back? \"In\" <Black>|\\*", ".mp3"), "AC-DC- Back- -In- -Black----.mp3");
  // A song's file is never hidden: the title's leading dots go; the title keeps its UTF-8.
  EXPECT_EQ(MakeSafeSongFileName("../../etc/passwd", ".mp3"), "-.-etc-passwd.mp3");
  EXPECT_EQ(MakeSafeSongFileName(".38 Special - Caught Up", ".mp3"), "38 Special - Caught Up.mp3");
  EXPECT_EQ(MakeSafeSongFileName(" . .38", ".aac"), "38.aac");
  EXPECT_EQ(MakeSafeSongFileName("Björk - Jóga", ".mp3"), "Björk - Jóga.mp3");
  EXPECT_EQ(MakeSafeSongFileName("Ø Ω - €", ".mp3"), "Ø Ω - €.mp3");
  // None of these leaves a usable character, and the result is then wholly empty and not a bare
  // ".mp3". Callers can so tell that they need another name.
  for (const char* none : {"", "  ", "..", " . ", "\x01\x02", ". .", "..."})
    EXPECT_EQ(MakeSafeSongFileName(none, ".mp3"), "") << none;
  EXPECT_EQ(MakeSafeSongFileName("Wait... what", ".ogg"), "Wait. what.ogg");
  // The literal is split before the b because a hex escape takes every hex digit that follows:
  // "\x7fb" would be read as one escape too large for a char.
  EXPECT_EQ(MakeSafeSongFileName(std::string("a\x01\x1f\x7f") + "b", ".aac"), "ab.aac");
  EXPECT_EQ(MakeSafeSongName("live.aac"), "live.aac");

  std::string longTitle;
  // é takes two bytes, so a cut counted in bytes could fall inside a character; the validity check
  // below would notice the half that is left. The limit of 204 leaves 200 bytes for the title next
  // to the four of the extension.
  for (int i = 0; i < 150; ++i) longTitle += "\xC3\xA9";  // 300 bytes
  const std::string name = MakeSafeSongFileName(longTitle, ".mp3");
  EXPECT_LE(name.size(), 204u);
  EXPECT_TRUE(sqtext::IsValidUtf8(name));
  EXPECT_EQ(name.substr(name.size() - 4), ".mp3");

  // Titles in another code page or with broken bytes become valid UTF-8, each such byte its
  // Windows-1252 character.
  EXPECT_EQ(MakeSafeSongFileName("Caf\xE9 \xC3 Ol\xC3\xA9", ".mp3"), "Caf\xC3\xA9 \xC3\x83 Ol\xC3\xA9.mp3");
  // Each byte 0xE9 grows to two bytes as UTF-8, so 300 bytes become 600. The length limit must
  // therefore apply after the conversion, not before.
  const std::string latin1(300, '\xE9');
  const std::string cut = MakeSafeSongFileName(latin1, ".mp3");
  EXPECT_TRUE(sqtext::IsValidUtf8(cut));
  EXPECT_LE(cut.size(), 204u);
  EXPECT_TRUE(sqtext::IsValidUtf8(MakeSafeSongName("x\xFF\xFEy.aac")));
}

// A song's name holds no control character: not the bytes Windows-1252 has no character for, nor
// C1 controls written as UTF-8; and it fits a file name with its extension, cut between characters.
TEST(EngineIcyText, SongNamesHoldNoControlAndFit) {
  const struct {
    const char* title;
    const char* name;
  } cases[] = {
      {"A\x81 - B", "A - B.mp3"},
      {"A\x8D\x8F\x90\x9D - B", "A - B.mp3"},
      {"A\xC2\x85 - B\xC2\x80\xC2\x9F", "A - B.mp3"},
      {"x.\x90.y", "x.y.mp3"},
      {"\x80\x9F\xC2\xA0", "\xE2\x82\xAC\xC5\xB8\xC2\xA0.mp3"},  // characters, not controls
  };
  // Both ways to a name must agree: title and extension given apart, or one full name. In the case
  // "x.\x90.y" the control has to go before the dots are collapsed, otherwise two dots would
  // remain side by side.
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSafeSongFileName(c.title, ".mp3"), c.name) << c.title;
    EXPECT_EQ(MakeSafeSongName(std::string(c.title) + ".mp3"), c.name) << c.title;
  }
  // The control stands in front of the dot, so it must be removed before leading dots are looked
  // for; in the other order the file would come out hidden.
  EXPECT_EQ(MakeSafeSongFileName("\xC2\x9F.hidden", ".mp3"), "hidden.mp3");
  EXPECT_EQ(MakeSafeSongFileName("\x81\xC2\x85", ".mp3"), "");
  EXPECT_EQ(FirstSongFileName("\x81", "live\x9D", ".mp3"), "live.mp3");

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";
  // The three names exceed the limit with characters of two, three and one byte. The extension
  // must survive the cut, so the shortening falls on the part before it.
  for (const std::string& name : {std::string(300, '\xE9') + ".aac", wide + ".ogg", std::string(400, 'n') + ".mp3"}) {
    const std::string got = MakeSafeSongName(name);
    EXPECT_TRUE(sqtext::IsValidUtf8(got));
    EXPECT_LE(got.size(), sqtext::kMaxNameBytes);
    // A cut that goes back to the start of a character loses at most 3 bytes, as a UTF-8 character
    // has no more than 4. A name shorter than that would have been cut further than needed.
    EXPECT_GE(got.size(), sqtext::kMaxNameBytes - 3);
    EXPECT_EQ(got.substr(got.size() - 4), name.substr(name.size() - 4));
  }
  // An extension longer than the whole limit can't be kept, so here the end of the name itself is
  // cut. The title "t" stays in front.
  const std::string longExt = MakeSafeSongFileName("t", "." + std::string(300, 'e'));
  EXPECT_EQ(longExt, ("t." + std::string(300, 'e')).substr(0, sqtext::kMaxNameBytes));
}

// The first song's file was opened under the name from the address; when the next title closes
// it, it takes its own title, and without a usable title it keeps that name but never ends
// without the stream's extension.
TEST(EngineIcyText, TheFirstSongsFinalName) {
  struct Case {
    const char* title;
    const char* opened;
    const char* ext;
    const char* name;
  };
  // The opened name gets the extension unless it already ends in it, compared without regard to
  // case: "live.MP3" stays as it is, while "stream.mp3" in an AAC stream becomes "stream.mp3.aac".
  // The opened name is cleaned like a title, so "a:b" gives "a-b.mp3".
  const Case cases[] = {
      {"Artist - Song", "live", ".mp3", "Artist - Song.mp3"},
      {"", "live", ".mp3", "live.mp3"},
      {".38 Special - Caught Up", "live", ".mp3", "38 Special - Caught Up.mp3"},
      {". . .", "live", ".mp3", "live.mp3"},
      {"  ", "named", ".mp3", "named.mp3"},
      {"..", "named", ".ogg", "named.ogg"},
      {"", "live", ".aac", "live.aac"},
      {"", "live.MP3", ".mp3", "live.MP3"},
      {"", "live.aac", ".aac", "live.aac"},
      {"", "stream.mp3", ".aac", "stream.mp3.aac"},
      {"", "a:b", ".mp3", "a-b.mp3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstSongFileName(c.title, c.opened, c.ext), c.name) << c.title << " / " << c.opened << " / " << c.ext;
}

TEST(EngineIcyText, ArtistAndTitleSplitAtTheFirstHyphen) {
  struct {
    std::string in, artist, title;
  } cases[] = {
      {"Artist - Song", "Artist", "Song"},
      {"A - B - C", "A", "B - C"},
      {"  NoHyphen ", "", "NoHyphen"},
      {" - Only title", "", "Only title"},
      {"Jay-Z - Song", "Jay", "Z - Song"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both start with a value so that a part the split leaves untouched is noticed; an artist that
    // is absent must be set to empty. The split takes the first hyphen even without spaces around
    // it, which turns "Jay-Z - Song" into "Jay" and "Z - Song".
    std::string a = "x", t = "x";
    SplitSongTitle(c.in, a, t);
    EXPECT_EQ(a, c.artist) << c.in;
    EXPECT_EQ(t, c.title) << c.in;
  }
}

TEST(EngineIcyText, SizeTexts) {
  // The unit is chosen from the size in bytes before rounding. 1048575 is one byte short of a
  // megabyte, so it stays in K, where 1023.999 rounds to "1024.00K". The last case, 5 x 2^32
  // bytes, needs a size of 64 bits. Zero gives no text at all.
  struct {
    int64_t size;
    std::string text;
  } cases[] = {{0, ""},          {1, "1 byte"},         {1023, "1023 byte"},
               {1024, "1.00K"},  {1536, "1.50K"},       {1048575, "1024.00K"},
               {1048576, "1.00M"}, {1073741824, "1.00G"}, {int64_t{5} << 32, "20.00G"}};
  for (const auto& c : cases) EXPECT_EQ(Mp3SizeText(c.size), c.text) << c.size;
}

// ---- The recorder on a task ----

using SongView = sqtest::SongRowsView;

// Gives each test an empty task table, a fresh save folder, a fake view, a captured log and a
// clock of its own. The table, the selection and the queue are global, so they are put back on
// both sides of a test.
class EngineIcyRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    AppClosing = 0;
    SelTaskNo = 0;
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    // The test's own thread plays the main thread, so the test itself can run the waiting view
    // requests by calling Drain.
    q.SetMainThread(std::this_thread::get_id());
    InstallViews(&view);
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(logLock);
      log.push_back(l.Text);
    });
    // The final slash is needed: task paths are made by plain concatenation of folder and name.
    folder = MakeTempDir("icy") + "/";
    // The clock moves on a second at each reading unless a test holds it still.
    SetTickCount64Source([this] { return clockMs += clockStep; });
  }
  void TearDown() override {
    // The clock source and the log sink capture this fixture, so they have to be unhooked before
    // it is destroyed. The view is a member too and must not stay installed.
    SetTickCount64Source(nullptr);
    SetTaskLogSink(nullptr);
    SetMainView(nullptr);
    MainWindowQueue::Instance().Reset();
    SelTaskNo = 0;
    DownTasks.Clear();
  }

  // Appends a task in the state a running live recording has: one open connection and an MP3
  // stream. Server size -1 together with Resumable 0 is what makes the recorder write the stream
  // itself; other values send the data to the segment writer. The result is the task's number for
  // TaskAt, and connection 1 of a recorder belongs to PimDownLogs[0].
  int32_t MakeTask(int32_t metaInt, bool split = true, const std::string& contentType = "audio/mpeg") {
    const int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->State = StateValues::Running;
    t->PimsQuan = 1;
    t->PimDownLogs.resize(1);
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
    t->StreamKind = StreamKindValues::Mp3Stream;
    t->Icy().IcyReply = 1;
    t->Icy().IcyMetaInt = metaInt;
    t->Resumable = 0;
    t->SetReply(&TTaskReplyPart::ServerSize, -1);
    t->SplitTagSongs = split ? 1 : 0;
    // Marks that the next title begins a new song, even if it equals the last one. The recorder
    // clears it when a title comes.
    t->Icy().NewSongPending = 1;
    t->ContentType = contentType;
    t->SaveFolder = folder;
    t->SourceURL = "http://127.0.0.1:8000/live";
    t->FileName = "live";
    t->LocalPath = folder + "live";
    return n;
  }

  // Feeds the stream in chunks of the given size; every result must be Recorded.
  void Feed(TIcyRecorder& r, const std::string& bytes, size_t chunk) {
    for (size_t i = 0; i < bytes.size(); i += chunk) {
      const size_t n = std::min(chunk, bytes.size() - i);
      // A failed ASSERT leaves just this helper, so the calling test runs on with part of the
      // stream recorded.
      ASSERT_EQ(r.OnDocData(bytes.data() + i, static_cast<int32_t>(n)), TIcyRecorder::TDocResult::Recorded) << i;
    }
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(logLock);
    for (const auto& l : log)
      if (l == text) return true;
    return false;
  }

  std::string folder;
  uint64_t clockMs = 1000000;
  uint64_t clockStep = 1000;
  SongView view;
  std::mutex logLock;
  std::vector<std::string> log;
};

// Follows three songs through their whole life. Audio before the first title belongs to the first
// song, a repeated title in other letter case continues it, and each real change of title closes
// the file under its final name with a tag of 128 bytes. The song still open has its data in a
// ".kaplo" file without a tag.
TEST_F(EngineIcyRecorder, OneTaggedFilePerSong) {
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{8192}}) {
    SCOPED_TRACE(chunk);
    DownTasks.Clear();
    // The rounds share one folder, and a file left from the round before would push the new songs
    // to numbered names such as "Artist One - Song One[1].mp3".
    for (const char* f : {"live.kaplo", "Artist One - Song One.mp3", "Artist Two - Song Two.mp3",
                          "AC-DC- Back.mp3.kaplo"})
      std::remove((folder + f).c_str());
    const int32_t n = MakeTask(64);
    IcyStream s(64);
    s.Audio('a').Title("Artist One - Song One").Audio('b').NoMeta().Audio('c').Title("artist one - song one")
        .Audio('d').Title("Artist Two - Song Two").Audio('e').Title("AC/DC: Back").AudioBytes(30, 'g');
    TIcyRecorder r(n, 1);
    Feed(r, s.bytes, chunk);

    // Rebuilds one audio block with the builder's pattern, to compare the files byte for byte.
    auto block = [](char c) {
      IcyStream x(64);
      x.Audio(c);
      return x.audio;
    };
    const std::string one = folder + "Artist One - Song One.mp3";
    const std::string two = folder + "Artist Two - Song Two.mp3";
    ASSERT_TRUE(Exists(one));
    ASSERT_TRUE(Exists(two));
    EXPECT_FALSE(Exists(folder + "live.kaplo"));
    EXPECT_EQ(ReadFile(one).substr(0, 256), block('a') + block('b') + block('c') + block('d'));
    // Four blocks of 64 bytes, a to d, and the tag. Block a came before any title, and d follows
    // the repeated title.
    EXPECT_EQ(ReadFile(one).size(), 256u + 128u);
    EXPECT_EQ(ReadFile(two).substr(0, 64), block('e'));
    EXPECT_EQ(ReadFile(two).size(), 64u + 128u);
    EXPECT_EQ(ReadFile(folder + "AC-DC- Back.mp3.kaplo").size(), 30u) << "the current song stays in its temporary file";

    TId3v1Tag tag;
    ASSERT_TRUE(ReadId3v1File(one, tag));
    EXPECT_EQ(tag.Artist, "Artist One");
    EXPECT_EQ(tag.Title, "Song One");
    EXPECT_EQ(tag.Comment, Id3RecorderComment);
    ASSERT_TRUE(ReadId3v1File(two, tag));
    EXPECT_EQ(tag.Artist, "Artist Two");
    EXPECT_EQ(tag.Title, "Song Two");
    // Byte 125 of the tag is zero, which in ID3v1.1 marks the next byte as a track number. The
    // comment text must therefore end before it.
    EXPECT_EQ(ReadFile(two)[64 + 125], '\0');

    // Task data is read under the table's lock, as the recorder changes it under the same lock. In
    // the song records state 2 is a closed song and 1 the one being recorded.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    ASSERT_EQ(t->Icy().Mp3SongQuan, 3);
    ASSERT_EQ(t->Icy().Mp3Songs.size(), 3u);
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongTitle, "Artist One - Song One");
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "Artist One - Song One.mp3");
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongFolder, folder);
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongState, 2);
    EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "Artist Two - Song Two.mp3");
    EXPECT_EQ(t->Icy().Mp3Songs[1].SongState, 2);
    EXPECT_EQ(t->Icy().Mp3Songs[2].SongTitle, "AC/DC: Back");
    EXPECT_EQ(t->Icy().Mp3Songs[2].SongFileName, "AC-DC- Back.mp3");
    EXPECT_EQ(t->Icy().Mp3Songs[2].SongState, 1);
    EXPECT_EQ(t->Icy().StreamTitle, "AC/DC: Back");
    EXPECT_EQ(t->LocalPath, folder + "AC-DC- Back.mp3");
    // The task's sizes count every byte of the stream, length bytes and metadata included, so they
    // exceed the sum of the songs' audio.
    EXPECT_EQ(t->TotalSize, static_cast<int64_t>(s.bytes.size()));
    EXPECT_EQ(t->BytesReceived, static_cast<int64_t>(s.bytes.size()));
    EXPECT_EQ(t->Percent, 100);
    EXPECT_FALSE(t->TaskTime.empty());
    // A song's size is its file's: the first holds what came before its title too.
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongSize, 256 + 128);
    EXPECT_EQ(t->Icy().Mp3Songs[1].SongSize, 64 + 128);
    EXPECT_EQ(t->Icy().Mp3Songs[2].SongSize, 30);
  }
  EXPECT_TRUE(Logged("StreamTitle: Artist Two - Song Two"));
}


// With splitting off, titles are still taken out of the audio and the last one is kept for
// display, but no song records appear and the file keeps the name from the address. NewSongPending
// is cleared all the same.
TEST_F(EngineIcyRecorder, WithoutSplitTheStreamStaysOneFile) {
  const int32_t n = MakeTask(32, /*split=*/false);
  IcyStream s(32);
  s.Audio('a').Title("One").Audio('b').Title("Two").Audio('c');
  TIcyRecorder r(n, 1);
  Feed(r, s.bytes, 100);
  EXPECT_EQ(ReadFile(folder + "live.kaplo"), s.audio);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->Icy().Mp3SongQuan, 0);
  EXPECT_EQ(TaskAt(n)->Icy().StreamTitle, "Two");
  EXPECT_EQ(TaskAt(n)->Icy().NewSongPending, 0);
}

TEST_F(EngineIcyRecorder, ExistingFilesGetNumberedNamesAndKeepTheirBytes) {
  WriteFile(folder + "Same.mp3", "older recording");
  // A temporary file reserves its name as well: although no "Next.mp3" exists, the new song must
  // move on to "Next[1].mp3", or it would write into the other task's data.
  WriteFile(folder + "Next.mp3.kaplo", "another task's temporary file");
  const int32_t n = MakeTask(16);
  IcyStream s(16);
  s.Audio('a').Title("Same").Audio('b').Title("Next").Audio('c').Title("Last").Audio('d');
  TIcyRecorder r(n, 1);
  Feed(r, s.bytes, 5);
  EXPECT_EQ(ReadFile(folder + "Same.mp3"), "older recording");
  EXPECT_EQ(ReadFile(folder + "Next.mp3.kaplo"), "another task's temporary file");
  const std::string same1 = folder + "Same[1].mp3";
  ASSERT_TRUE(Exists(same1));
  // Blocks a and b, 16 bytes each, and the tag. The title has no hyphen, so the tag's artist stays
  // empty.
  EXPECT_EQ(ReadFile(same1).size(), 32u + 128u);
  TId3v1Tag tag;
  ASSERT_TRUE(ReadId3v1File(same1, tag));
  EXPECT_EQ(tag.Title, "Same");
  EXPECT_EQ(tag.Artist, "");
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 3);
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "Same[1].mp3");
  EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "Next[1].mp3");
  EXPECT_EQ(ReadFile(folder + "Next[1].mp3").size(), 16u + 128u);
}

TEST_F(EngineIcyRecorder, RepeatedTitlesContinueUnlessTheTaskWasStartedAgain) {
  const int32_t n = MakeTask(8);
  TIcyRecorder r(n, 1);
  IcyStream s(8);
  s.Audio('a').Title("Same").Audio('b').Title("SAME").Audio('c');
  Feed(r, s.bytes, 3);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->Icy().Mp3SongQuan, 1);
    TaskAt(n)->Icy().NewSongPending = 1;  // what a new start of the task sets
  }
  // The first stream ended on a full audio block, so the parser now expects a length byte, while a
  // new reply starts with audio. Without a fresh start here the first byte of block d, 'e' or 101,
  // would be taken as a metadata length of 1616 bytes.
  r.BeginRequest();
  IcyStream again(8);
  again.Audio('d').Title("Same").Audio('e').Title("Other").Audio('f');
  Feed(r, again.bytes, 3);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 3);
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "Same.mp3");
  EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "Same[1].mp3") << "the second song of that title is numbered";
  EXPECT_EQ(ReadFile(folder + "Same.mp3").size(), 4u * 8u + 128u)
      << "a, b and c, and d: the block before the title of the new start";
  EXPECT_EQ(ReadFile(folder + "Same[1].mp3").size(), 8u + 128u);
}

TEST_F(EngineIcyRecorder, EmptyTitlesAndOtherContentTypes) {
  const int32_t n = MakeTask(8, true, "audio/aacp");
  TIcyRecorder r(n, 1);
  IcyStream s(8);
  // The empty title still opens song 1, which collects a and b. A blank title later closes "Song"
  // and starts a song without a name of its own, so a blank is treated as a change and not as a
  // repeat. Tags are added to AAC files as well, hence the 128 bytes in the sizes below.
  s.Audio('a').Title("").Audio('b').Title("Song").Audio('c').Title("  ").Audio('d').Title("Next").Audio('e');
  Feed(r, s.bytes, 4);
  // The untitled first song keeps the address's name with the stream's extension.
  ASSERT_TRUE(Exists(folder + "live.aac"));
  EXPECT_EQ(ReadFile(folder + "live.aac").size(), 16u + 128u);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 4);
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "live.aac");
  EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "Song.aac");
  EXPECT_EQ(t->Icy().Mp3Songs[2].SongFileName, "Song[1].aac") << "a blank title keeps the last name, numbered";
  EXPECT_EQ(t->Icy().Mp3Songs[3].SongFileName, "Next.aac");
  EXPECT_EQ(ReadFile(folder + "Song[1].aac").size(), 8u + 128u);
  EXPECT_TRUE(Exists(folder + "Next.aac.kaplo"));
}

// The song files take the stream's extension by the reply's content type, AAC of every type
// included.
TEST_F(EngineIcyRecorder, SongFilesTakeTheStreamsExtension) {
  const struct {
    const char* contentType;
    const char* ext;
  } cases[] = {{"audio/aac", ".aac"},       {"audio/x-aac", ".aac"}, {"audio/aacp", ".aac"},
               {"application/ogg", ".ogg"}, {"audio/mpeg", ".mp3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    DownTasks.Clear();
    // The three AAC types would produce the same names, so every case gets a folder of its own to
    // keep them free of numbers.
    folder = MakeTempDir("icyext") + "/";
    const int32_t n = MakeTask(8, true, c.contentType);
    TIcyRecorder r(n, 1);
    IcyStream s(8);
    s.Audio('a').Title("One").Audio('b').Title("Two").Audio('c');
    // The whole stream fits into one chunk, so a single call has to open, close and rename files
    // in turn.
    Feed(r, s.bytes, 8192);
    EXPECT_TRUE(Exists(folder + "One" + c.ext));
    EXPECT_TRUE(Exists(folder + "Two" + c.ext + ".kaplo"));
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    ASSERT_EQ(t->Icy().Mp3SongQuan, 2);
    EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, std::string("One") + c.ext);
    EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, std::string("Two") + c.ext);
  }
}

// A station that sends audio, then an empty title, then a real one: the first song's file
// keeps the address's name and gets the MP3 extension.
TEST_F(EngineIcyRecorder, AnUntitledFirstSongKeepsTheMp3Extension) {
  const int32_t n = MakeTask(8);
  TIcyRecorder r(n, 1);
  IcyStream s(8);
  // NoMeta leaves the song as it is, and the empty title counts as the first song's title. The
  // real title then closes a file with a, b and c in it.
  s.Audio('a').NoMeta().Audio('b').Title("").Audio('c').Title("Song").Audio('d');
  Feed(r, s.bytes, 5);
  EXPECT_TRUE(Exists(folder + "live.mp3"));
  EXPECT_FALSE(Exists(folder + "live"));
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 2);
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "live.mp3");
  EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "Song.mp3");
  EXPECT_TRUE(Exists(folder + "Song.mp3.kaplo"));
}

TEST_F(EngineIcyRecorder, HostileTitlesStayInsideTheSaveFolder) {
  const int32_t n = MakeTask(8);
  TIcyRecorder r(n, 1);
  IcyStream s(8);
  s.Audio('a').Title("../../escape").Audio('b').Title(std::string("/etc/x\x01y")).Audio('c').Title("next")
      .Audio('d');
  Feed(r, s.bytes, 8192);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 3);
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongFileName, "-.-escape.mp3");
  EXPECT_EQ(t->Icy().Mp3Songs[1].SongFileName, "-etc-xy.mp3");
  for (const auto& song : t->Icy().Mp3Songs) {
    EXPECT_EQ(song.SongFolder, folder);
    // The folder is kept apart from the name, so a slash or a double dot in the name is what could
    // lead out of it. The test looks for both in every record, the open song's included.
    EXPECT_EQ(song.SongFileName.find('/'), std::string::npos);
    EXPECT_EQ(song.SongFileName.find(".."), std::string::npos);
  }
  EXPECT_TRUE(Exists(folder + "-.-escape.mp3"));
  EXPECT_TRUE(Exists(folder + "-etc-xy.mp3"));
}

// A title's control characters (C0, DEL, C1 raw or as UTF-8) reach nothing: the song's record,
// its row, its file's name and its tag hold one text, and the tag's fields no control byte.
// Windows-1252 bytes keep their characters (the "?" of the tag stands for one Latin-1 lacks).
TEST_F(EngineIcyRecorder, ControlCharactersLeaveTitlesAsTheyLeaveNames) {
  const struct {
    std::string title, shown, artist, songTitle;  // artist and title as the tag reads back
  } songs[] = {
      {"Tab\tArtist - Song\x1B[0m", "TabArtist - Song[0m", "TabArtist", "Song[0m"},
      {"Line\nBreak - Del\x7F\r", "LineBreak - Del", "LineBreak", "Del"},
      {"C1 \x81raw\x9D - \xC2\x85utf8\xC2\x9F", "C1 raw - utf8", "C1 raw", "utf8"},
      {"Caf\xE9 \x96 Cr\xE8me\x8D", "Caf\xC3\xA9 \xE2\x80\x93 Cr\xC3\xA8me", "", "Caf\xC3\xA9 ? Cr\xC3\xA8me"},
  };
  const int32_t n = MakeTask(16);
  // Rows are requested just for the task that is shown, so the task is selected before any data is
  // fed.
  SelTaskNo = n;
  IcyStream s(16);
  s.Audio('a');
  for (const auto& song : songs) s.Title(song.title).Audio('b');
  // A tag is written when the song closes, so one more title is needed to finish the last case.
  s.Title("End").Audio('c');
  TIcyRecorder r(n, 1);
  Feed(r, s.bytes, 7);
  MainWindowQueue::Instance().Drain();

  for (size_t i = 0; i < std::size(songs); ++i) {
    SCOPED_TRACE(songs[i].shown);
    const int32_t songNo = static_cast<int32_t>(i + 1);
    const TSongFileInfo song = SongFileInfo(n, songNo);
    EXPECT_EQ(song.Title, songs[i].shown);
    EXPECT_EQ(song.FileName, songs[i].shown + ".mp3");
    const TSongRow* row = view.Row(n, songNo);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Title, songs[i].shown);
    TId3v1Tag tag;
    ASSERT_TRUE(ReadId3v1File(song.Path, tag));
    EXPECT_EQ(tag.Artist, songs[i].artist);
    EXPECT_EQ(tag.Title, songs[i].songTitle);
    const std::string file = ReadFile(song.Path);
    ASSERT_GE(file.size(), 128u);
    // Covers offsets 3 to 124 of the tag: it skips the "TAG" mark in front and the last three
    // bytes, which hold the zero, the track number and the genre and not text. Zero is allowed as
    // padding; 0x80 to 0x9F are excluded because they are controls in Latin-1.
    for (size_t k = file.size() - 125; k < file.size() - 3; ++k) {
      const auto b = static_cast<unsigned char>(file[k]);
      EXPECT_TRUE(b == 0 || (b >= 0x20 && b != 0x7F && (b < 0x80 || b > 0x9F))) << "byte " << int(b) << " at " << k;
    }
  }
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->Icy().StreamTitle, "End");
}

TEST_F(EngineIcyRecorder, APlainStreamIsWrittenWhole) {
  const int32_t n = MakeTask(0);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->Icy().IcyReply = 0;
  }
  // The counter is global and runs on through the tests, so the difference is compared and not its
  // value.
  const int64_t before = TotalRecvBytes.load();
  TIcyRecorder r(n, 1);
  // The data looks like metadata on purpose. With no ICY reply and no interval it has to reach the
  // file unchanged.
  const std::string data = "StreamTitle='not parsed';" + std::string(5000, 'q');
  Feed(r, data, 1000);
  EXPECT_EQ(ReadFile(folder + "live.kaplo"), data);
  EXPECT_EQ(TotalRecvBytes.load() - before, static_cast<int64_t>(data.size()));
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->TotalSize, static_cast<int64_t>(data.size()));
  EXPECT_EQ(TaskAt(n)->FileAllocSize, static_cast<int64_t>(data.size()));
  EXPECT_EQ(TaskAt(n)->Icy().Mp3SongQuan, 0);
}

// Walks through the conditions under which a chunk is not recorded. A stopped task, a stopped
// connection, the mmsh transport and a closing program drop it without counting a byte. A known
// size or a resumable reply passes it to the segment writer, yet the bytes are added to the task's
// total: two chunks of 20 give 40.
TEST_F(EngineIcyRecorder, EntryConditionsAndTheSegmentWriterMode) {
  const int32_t n = MakeTask(8);
  TIcyRecorder r(n, 1);
  const std::string chunk(20, 'x');
  auto set = [&](auto fn) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    fn(*TaskAt(n));
  };
  set([](DownTaskInfo& t) { t.State = StateValues::Stopped; });
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Ignored);
  set([](DownTaskInfo& t) {
    t.State = StateValues::Running;
    t.PimDownLogs[0].ConnState = ConnStateValues::Stopped;
  });
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Ignored);
  set([](DownTaskInfo& t) {
    t.PimDownLogs[0].ConnState = ConnStateValues::Running;
    t.Stream().MmshTransport = 1;
  });
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Ignored);
  set([](DownTaskInfo& t) { t.Stream().MmshTransport = 0; });
  AppClosing = 1;
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Ignored);
  AppClosing = 0;
  EXPECT_FALSE(Exists(folder + "live.kaplo"));
  EXPECT_EQ(TaskAt(n)->TotalSize, 0);

  set([](DownTaskInfo& t) { t.SetReply(&TTaskReplyPart::ServerSize, 1000); });
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::SegmentWriter);
  set([](DownTaskInfo& t) {
    t.SetReply(&TTaskReplyPart::ServerSize, -1);
    t.Resumable = 1;
  });
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::SegmentWriter);
  EXPECT_FALSE(Exists(folder + "live.kaplo"));
  EXPECT_EQ(TaskAt(n)->TotalSize, 40) << "ICY bytes are counted in both modes";
}

TEST_F(EngineIcyRecorder, NoFileToWriteStopsTheConnection) {
  const int32_t n = MakeTask(8);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // The folder "missing" does not exist, so opening the file fails. The recorder must then mark
    // the connection stopped and call Abort once, as nothing more can be stored.
    TaskAt(n)->LocalPath = folder + "missing/live";
  }
  int aborts = 0;
  TIcyRecorder r(n, 1);
  r.Abort = [&] { ++aborts; };
  const std::string chunk(20, 'x');
  EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Stopped);
  EXPECT_EQ(aborts, 1);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->PimDownLogs[0].ConnState, ConnStateValues::Stopped);
}

TEST_F(EngineIcyRecorder, AFailedWriteStopsWithTheRecordedSize) {
  for (int32_t metaInt : {0, 8}) {
    SCOPED_TRACE(metaInt);
    DownTasks.Clear();
    log.clear();
    const int32_t n = MakeTask(metaInt);
    if (metaInt == 0) TaskAt(n)->Icy().IcyReply = 0;
    int aborts = 0;
    TIcyRecorder r(n, 1);
    r.Abort = [&] { ++aborts; };
    // Zeros fit both rounds. With an interval of 8 they read as 8 audio bytes, an empty length
    // byte, 8 more audio bytes, another empty length byte and 2 audio bytes.
    const std::string chunk(20, '\0');  // with an interval: audio and empty metadata
    ASSERT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Recorded);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      // On Linux /dev/full can be opened, but writes to it fail for lack of space. Swapping the
      // stream after one good chunk makes the failure happen in the middle of a recording.
      TaskAt(n)->LiveStream = TFileStream::Open("/dev/full", TFileStream::Mode::OpenWrite);
      ASSERT_TRUE(TaskAt(n)->LiveStream);
    }
    EXPECT_EQ(r.OnDocData(chunk.data(), 20), TIcyRecorder::TDocResult::Stopped);
    EXPECT_EQ(aborts, 1);
    // The logged size is that of the bytes received, so the chunk that could not be written is in
    // it: 20 + 20.
    EXPECT_TRUE(Logged("Error Occured, Recorded Data Size: 40"));
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->PimDownLogs[0].ConnState, ConnStateValues::Stopped);
  }
}

TEST_F(EngineIcyRecorder, TheSongListIsToldOnlyWhileItsTaskIsShown) {
  const int32_t n = MakeTask(8);
  TIcyRecorder r(n, 1);
  IcyStream s(8);
  s.Audio('a').Title("One").Audio('b');
  Feed(r, s.bytes, 4);
  // The task is not selected here, so song One is recorded and listed in the task without any call
  // to the view.
  EXPECT_TRUE(view.calls.empty());
  SelTaskNo = n;
  IcyStream more(8);
  more.Title("Two").Audio('c');
  Feed(r, more.bytes, 1);
  MainWindowQueue::Instance().Drain();
  ASSERT_EQ(view.calls.size(), 2u);
  // The order matters: the closed song's row is changed first, then the new song's row is added.
  EXPECT_EQ(view.calls[0], "image " + std::to_string(n) + " 1 2");
  EXPECT_EQ(view.calls[1], "add " + std::to_string(n) + " 2 Two");
  // Byte by byte, the new song counts the 8 audio bytes after its title.
  EXPECT_EQ(view.lastSizes, std::to_string(s.bytes.size() + more.bytes.size()) + " byte|8 byte");
}

// A fast stream is shown at most about five times a second, however many chunks come.
TEST_F(EngineIcyRecorder, SongSizesAreShownAtMostFiveTimesASecond) {
  const int32_t n = MakeTask(16);
  SelTaskNo = n;
  // Beyond the range of 32 bits, so a time cut to 32 bits on the way would upset the comparison
  // with the last showing.
  clockMs = 5000000000;
  // With the clock held still, all the chunks of the first feed fall into one moment and may lead
  // to one showing at most.
  clockStep = 0;
  TIcyRecorder r(n, 1);
  IcyStream s(16);
  s.Audio('a').Title("One");
  for (int i = 0; i < 100; ++i) s.Audio('b').NoMeta();
  Feed(r, s.bytes, 20);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(view.sizesShown, 1);
  // One millisecond short of the wait: the block is recorded but not shown. Adding the last
  // millisecond below makes the next block show, so the limit itself already counts as enough.
  clockMs += TIcyRecorder::kSizesShowMs - 1;
  const std::string block = std::string(16, 'c') + std::string(1, '\0');
  Feed(r, block, 17);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(view.sizesShown, 1);
  clockMs += 1;
  Feed(r, block, 17);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(view.sizesShown, 2);
  // The sizes shown are those of that moment: the task's bytes, and the song's file.
  const int64_t total = static_cast<int64_t>(s.bytes.size()) + 34;
  EXPECT_EQ(view.lastSizes, Mp3SizeText(total) + "|" + Mp3SizeText(static_cast<int64_t>(s.audio.size()) + 32));
}

// However the reads cut the stream, a song's size is its file's, and every song that closes
// shows its final size on its own row; the sizes of the song being recorded are held back to
// one (the clock stands still), which must not keep a closed song at "0". Songs of one
// interval are shorter than most reads.
TEST_F(EngineIcyRecorder, EverySongShowsItsFilesSizeWhateverTheReads) {
  constexpr int64_t kN = 1000;
  IcyStream s(kN);
  s.Audio('a').Title("S1 - One").Audio('b').NoMeta().Audio('c').Title("S2 - Two").Audio('d').Title("S3 - Three")
      .Audio('e').NoMeta().Audio('f').Title("S4 - Four").Audio('g').Title("S5 - Five").AudioBytes(300, 'h');
  // Audio bytes of each song; the first holds what came before its title.
  const int64_t audio[] = {3 * kN, kN, 2 * kN, kN, 300};
  clockStep = 0;
  // From single bytes up to one read that holds the complete stream, where four songs close within
  // a single call.
  for (size_t read : {size_t{1}, size_t{333}, size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(read);
    DownTasks.Clear();
    folder = MakeTempDir("icysizes") + "/";
    view = SongView{};
    const int32_t n = MakeTask(static_cast<int32_t>(kN));
    SelTaskNo = n;
    TIcyRecorder r(n, 1);
    Feed(r, s.bytes, read);
    MainWindowQueue::Instance().Drain();

    ASSERT_EQ(view.rows.Rows().size(), 5u);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    ASSERT_EQ(t->Icy().Mp3SongQuan, 5);
    for (int32_t k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      const TMP3StreamingLocalInfo& song = t->Icy().Mp3Songs[static_cast<size_t>(k - 1)];
      const bool closed = k < 5;
      const std::string path = song.SongFolder + song.SongFileName + (closed ? "" : ".kaplo");
      const int64_t fileSize = static_cast<int64_t>(ReadFile(path).size());
      EXPECT_EQ(fileSize, audio[k - 1] + (closed ? 128 : 0));
      EXPECT_EQ(song.SongSize, fileSize);
      const TSongRow* row = view.Row(n, k);
      ASSERT_NE(row, nullptr);
      // The open song's row may lag behind its file, because its size updates are limited by the
      // clock, which stands still here. Its text is therefore not compared.
      if (!closed) continue;
      EXPECT_EQ(row->SizeText, Mp3SizeText(fileSize));
      EXPECT_EQ(row->SongState, 2);
    }
  }
}

// Two recordings one after the other list their songs in one list, numbered from 1 each: every
// request changes its own recording's row, so every closed song shows finished, with its size.
TEST_F(EngineIcyRecorder, RowsOfTwoRecordingsFollowTheirOwnSongs) {
  // The table is not cleared between the two recordings, so their tasks have different numbers
  // while the view keeps one common list of rows.
  IcyStream first(16), second(16);
  first.Audio('a').Title("A - One").Audio('b').Title("A - Two").Audio('c').Title("A - Three").Audio('d');
  second.Audio('e').Title("B - One").Audio('f').NoMeta().Audio('g').Title("B - Two").Audio('h').Title("B - Three")
      .AudioBytes(5, 'i');
  std::vector<int32_t> tasks;
  for (const IcyStream* s : {&first, &second}) {
    const int32_t n = MakeTask(16);
    tasks.push_back(n);
    // A task just added is the one shown.
    SelTaskNo = n;
    TIcyRecorder r(n, 1);
    Feed(r, s->bytes, 40);
    MainWindowQueue::Instance().Drain();
  }
  ASSERT_EQ(view.rows.Rows().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const TSongRow& row = view.rows.Rows()[i];
    // Three songs per task: row 4, for example, is song 2 of the second task.
    const int32_t task = tasks[i / 3], songNo = static_cast<int32_t>(i % 3) + 1;
    SCOPED_TRACE(row.Title);
    EXPECT_EQ(view.rows.SongOf(static_cast<int>(i)), (TSongRef{task, songNo}));
    const TSongFileInfo song = SongFileInfo(task, songNo);
    EXPECT_EQ(row.Title, song.Title);
    EXPECT_EQ(row.SongState, song.State);
    // Song 3 of each task is still open, with its data in a temporary file, so sizes are compared
    // for the first two.
    if (songNo < 3) {
      EXPECT_EQ(song.State, 2);
      EXPECT_EQ(row.SizeText, Mp3SizeText(static_cast<int64_t>(ReadFile(song.Path).size())));
    }
  }
}

TEST_F(EngineIcyRecorder, ALargeIntervalAndTheLargestMetadataBlock) {
  const int32_t n = MakeTask(2000000);
  TIcyRecorder r(n, 1);
  IcyStream s(2000000);
  // 13 + 4000 + 2 characters make 4015, padded to 251 units or 4016 bytes. With reads of 8192
  // bytes the interval spans many calls, and none of its audio may be held back.
  s.Audio('a').Meta("StreamTitle='" + std::string(4000, 't') + "';").AudioBytes(100, 'b');
  Feed(r, s.bytes, 8192);
  // The length byte and the largest possible block of 4080 bytes are the most the parser may ever
  // keep.
  EXPECT_LE(r.Parser.HeldBytes(), 4081u);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 1);
  // The record keeps the full title; the shortening applies to the file name alone. No second
  // title follows, so the audio is still in the temporary file named from the address.
  EXPECT_EQ(t->Icy().Mp3Songs[0].SongTitle.size(), 4000u);
  EXPECT_LE(t->FileName.size(), 204u);
  EXPECT_EQ(ReadFile(folder + "live.kaplo"), s.audio);
}

}  // namespace
