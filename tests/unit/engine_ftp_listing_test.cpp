// FTP list lines and what a listing makes of the listed address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ftp_listing.h"
#include "platform/ascii_text.h"
#include "tasks/local_names.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "test_env.h"

namespace {

struct UnixCase {
  const char* line;
  bool ok;
  const char* name;
  const char* size;
};

TEST(EngineFtpListing, UnixLines) {
  const UnixCase cases[] = {
      {"drwxr-xr-x 2 user group 4096 Jan 01 12:00 music", true, "music", "4096"},
      {"-rw-r--r-- 1 user group 1234 Jan 01 12:00 my song.mp3", true, "my song.mp3", "1234"},
      // The one blank after the time or year ends the field: blanks beyond it are the name's.
      {"-rw-r--r--    1 0        0          300000 Dec 14 08:44   spaced  ", true, "  spaced  ", "300000"},
      {"-rw-r--r--    1 0        0               1 Dec 17 14:54  lead.bin", true, " lead.bin", "1"},
      {"-rw-r--r--    1 0        0               2 Dec 17 14:54 trail.bin ", true, "trail.bin ", "2"},
      {"-rw-r--r--    1 0        0               3 Dec 17 14:54 two  blanks.bin", true, "two  blanks.bin", "3"},
      {"-rw-r--r--   1 root     root            4 Jan 01  2020  old.bin ", true, " old.bin ", "4"},
      {"drwxr-xr-x    2 0        0            4096 Dec 17 14:54  dlead", true, " dlead", "4096"},
      {"drwxr-xr-x    2 0        0            4096 Dec 17 14:54 dtrail ", true, "dtrail ", "4096"},
      {"  -rw-r--r-- 1 u g 5 Jan 01 12:00  indented", true, " indented", "5"},
      {"-rw-r--r-- 1 u g 5 Jan 01 12:00\tx ", true, "x ", "5"},
      // A name of blanks only, or nothing after the blank, is no name.
      {"-rw-r--r--    1 0        0               4 Dec 17 14:54   ", false, "", ""},
      {"-rw-r--r--    1 0        0               4 Dec 17 14:54 ", false, "", ""},
      {"drwxr-xr-x 2 u g 4096 Jan 01 12:00 . ", true, ". ", "4096"},
      {"DRWXR-XR-X 2 u g 0 Jan 01 2020 UP", true, "UP", "0"},
      // Sizes beyond 32 bits are read whole.
      {"-rw-r--r-- 1 u g 5368709897 Jan 01 12:00 huge.bin", true, "huge.bin", "5368709897"},
      {"-rw-r--r-- 1 u g 99999999999999999999 Jan 01 12:00 toolong", false, "", ""},
      {"drwxr-xr-x 2 u g 4096 Jan 01 12:00 .", false, "", ""},
      {"drwxr-xr-x 2 u g 4096 Jan 01 12:00 ..", false, "", ""},
      {"lrwxrwxrwx 1 u g 7 Jan 01 12:00 lib -> usr/lib", false, "", ""},
      {"-rw-r--r-- 1 u g 12x4 Jan 01 12:00 a", false, "", ""},
      {"-rw-r--r-- 1 u g -5 Jan 01 12:00 a", false, "", ""},
      {"-rw-r--r-- 1 u g 5 Jan 01 12:00", false, "", ""},
      {"total 12", false, "", ""},
      {"", false, "", ""},
  };
  for (const UnixCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name, group, perms, date, size;
    EXPECT_EQ(ParseUnixListLine(1, c.line, name, group, perms, date, size), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(size, c.size);
  }
  std::string name, group, perms, date, size;
  ASSERT_TRUE(ParseUnixListLine(1, "drwxr-xr-x 2 user staff 4096 Jan 01 12:00 music", name, group, perms, date, size));
  EXPECT_EQ(group, "staff");
  EXPECT_EQ(perms, "drwxr-xr-x");
  EXPECT_EQ(date, "Jan 01 12:00");
}

struct DosCase {
  const char* line;
  bool ok;
  const char* name;
  const char* sizeOrDir;
};

TEST(EngineFtpListing, DosLinesInBothDateOrders) {
  const DosCase cases[] = {
      {"01-05-08  10:30AM       <DIR>          docs", true, "docs", "<DIR>"},
      // Month first, as DOS servers write dates: read, not dropped.
      {"01-15-08  10:30AM                 1234 a.txt", true, "a.txt", "1234"},
      {"12-31-2019  11:59PM   5368709897 big file.iso", true, "big file.iso", "5368709897"},
      {"2019-12-31  11:59PM   77 year first.txt", true, "year first.txt", "77"},
      {"02-30-08  10:30AM  1 nodate.txt", false, "", ""},
      {"13-13-13  10:30AM  1 nodate.txt", false, "", ""},
      {"01-05-08  10:30AM  <DIR>  .", false, "", ""},
      {"01-05-08  10:30AM  <DIR>  ..", false, "", ""},
      {"01-05-08  10:30AM  <DIR>", false, "", ""},
      {"Jan-05-08  10:30AM  1 a", false, "", ""},
      // A size ends with one blank: blanks beyond it are the name's.
      {"12-17-26  02:54PM              1  lead.bin", true, " lead.bin", "1"},
      {"12-17-26  02:54PM              2 trail.bin ", true, "trail.bin ", "2"},
      {"12-17-26  02:54PM              3 two  blanks.bin", true, "two  blanks.bin", "3"},
      {"12-17-26  02:54PM              4   ", false, "", ""},
      // "<DIR>" is padded to the size column: the blanks after it are dropped, those at the end kept.
      {"12-17-26  02:54PM <DIR>          dtrail ", true, "dtrail ", "<DIR>"},
      {"12-17-26  02:54PM <DIR>           dlead", true, "dlead", "<DIR>"},
      {"01-05-08  10:30AM  <DIR>     ", false, "", ""},
  };
  for (const DosCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string name, date, sd;
    EXPECT_EQ(ParseDosListLine(1, c.line, name, date, sd), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(sd, c.sizeOrDir);
  }
}

TEST(EngineFtpListing, SizeOfEitherForm) {
  EXPECT_EQ(GetFtpListingSize("-rw-r--r-- 1 u g 1234 Jan 01 12:00 a"), 1234);
  EXPECT_EQ(GetFtpListingSize("-rw-r--r-- 1 u g 5368709897 Jan 01 12:00 a"), 5368709897LL);
  EXPECT_EQ(GetFtpListingSize("01-15-08  10:30AM   2500000000 a.txt"), 2500000000LL);
  EXPECT_EQ(GetFtpListingSize("01-05-08  10:30AM   <DIR> d"), 0);
  EXPECT_EQ(GetFtpListingSize("garbage"), 0);
}

TEST(EngineFtpListing, ReadLinesDropsBlanksAndTotal) {
  std::string path = sqtest::MakeTempDir("lst") + "/l";
  sqtest::WriteFile(path, "total 8\r\n-rw-r--r-- 1 u g 1 Jan 01 12:00 a\r\n\r\n-rw-r--r-- 1 u g 2 Jan 01 12:00 total 3\n");
  std::vector<std::string> lines = ReadListingLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-rw-r--r-- 1 u g 1 Jan 01 12:00 a");
  // Only the line end goes: blanks that end a name stay, after CR LF and after LF alike.
  sqtest::WriteFile(path, "-rw-r--r-- 1 u g 2 Jan 01 12:00 trail.bin \r\n-rw-r--r-- 1 u g 2 Jan 01 12:00 x  \n");
  EXPECT_EQ(ReadListingLines(path), (std::vector<std::string>{"-rw-r--r-- 1 u g 2 Jan 01 12:00 trail.bin ",
                                                              "-rw-r--r-- 1 u g 2 Jan 01 12:00 x  "}));
  EXPECT_TRUE(ReadListingLines(path + ".missing").empty());
}

TEST(EngineFtpListing, ClassifyFilesAndFolders) {
  const std::string file = "-rw-r--r-- 1 u g 1234 Jan 01 12:00 Song.MP3";
  // One line naming the end of the address (any case): a file with the line's size.
  TFtpListingResult r = ClassifyFtpListing({file}, "ftp://h/pub/song.mp3", false);
  EXPECT_FALSE(r.IsFolder);
  EXPECT_EQ(r.FileSize, 1234);
  r = ClassifyFtpListing({"12-14-26  09:27AM             5368709897 Big.ISO"}, "ftp://h/big.iso", false);
  EXPECT_FALSE(r.IsFolder);
  EXPECT_EQ(r.FileSize, 5368709897LL);
  // The same line under another address: the address is a folder holding that file.
  r = ClassifyFtpListing({file}, "ftp://h/pub", false);
  ASSERT_TRUE(r.IsFolder);
  ASSERT_EQ(r.Entries.size(), 1u);
  EXPECT_EQ(r.Entries[0].Name, "Song.MP3");
  EXPECT_FALSE(r.Entries[0].IsFolder);
  EXPECT_EQ(r.Entries[0].SizeText, "1234");
  // Empty listing: a folder only when the address ends with "/".
  EXPECT_TRUE(ClassifyFtpListing({}, "ftp://h/pub/", false).IsFolder);
  r = ClassifyFtpListing({}, "ftp://h/pub/x", false);
  EXPECT_FALSE(r.IsFolder);
  EXPECT_EQ(r.FileSize, 0);
  // A single "d" line makes a folder; an unreadable single line leaves a file of unknown size.
  EXPECT_TRUE(ClassifyFtpListing({"drwxr-xr-x 2 u g 0 Jan 01 12:00 sub"}, "ftp://h/a", false).IsFolder);
  r = ClassifyFtpListing({"weird line"}, "ftp://h/a", false);
  EXPECT_FALSE(r.IsFolder);
  EXPECT_EQ(r.FileSize, 0);
}

TEST(EngineFtpListing, FolderEntriesOfMixedLines) {
  std::vector<std::string> lines = {
      "drwxr-xr-x 2 u g 4096 Jan 01 12:00 .",
      "drwxr-xr-x 2 u g 4096 Jan 01 12:00 ..",
      "drwxr-xr-x 2 u g 4096 Jan 01 12:00 music",
      "-rw-r--r-- 1 u g 1234 Jan 01 12:00 my song.mp3",
      "-rw-r--r-- 1 u g 99999999999999999999 Jan 01 12:00 toolong",
      "01-05-08  10:30AM  <DIR>  docs",
      "01-15-08  10:30AM  77 a.txt",
      "-rw-r--r-- 1 u g 5 Jan 01 12:00 ../x",
      "-rw-r--r-- 1 u g 5 Jan 01 12:00 bad\x01name",
      "not a line at all",
  };
  TFtpListingResult r = ClassifyFtpListing(lines, "ftp://h/pub", false);
  ASSERT_TRUE(r.IsFolder);
  std::vector<std::string> got;
  for (const auto& e : r.Entries) got.push_back(e.Name + (e.IsFolder ? "/" : "") + "=" + e.SizeText);
  EXPECT_EQ(got, (std::vector<std::string>{"music/=4096", "my song.mp3=1234", "docs/=0", "a.txt=77", "../x=5"}));
}

// Listed names with blanks at either end, as vsftpd and pyftpdlib write them (UNIX and DOS):
// entries under their whole names, and a single line names the file it lists only whole.
TEST(EngineFtpListing, NamesWithBlanksAtEitherEndStayWhole) {
  const std::vector<std::string> unix = {
      "-rw-r--r--    1 0        0               1 Dec 17 14:54  lead.bin",
      "drwxr-xr-x    2 0        0            4096 Dec 17 14:54 sub ",
      "-rw-r--r--    1 0        0               2 Dec 17 14:54 trail.bin ",
      "-rw-r--r--    1 0        0               3 Dec 17 14:54 two  blanks.bin",
      "-rw-r--r--    1 0        0               4 Dec 17 14:54   ",
  };
  const std::vector<std::string> dos = {
      "12-17-26  02:54PM              1  lead.bin",
      "12-17-26  02:54PM <DIR>          sub ",
      "12-17-26  02:54PM              2 trail.bin ",
      "12-17-26  02:54PM              3 two  blanks.bin",
      "12-17-26  02:54PM              4   ",
  };
  for (const auto* lines : {&unix, &dos}) {
    SCOPED_TRACE(lines->front());
    TFtpListingResult r = ClassifyFtpListing(*lines, "ftp://h/odd", false);
    ASSERT_TRUE(r.IsFolder);
    std::vector<std::string> got;
    for (const auto& e : r.Entries) got.push_back("[" + e.Name + "]" + (e.IsFolder ? "/" : "") + "=" + e.SizeText);
    const std::string subSize = lines == &unix ? "4096" : "0";
    EXPECT_EQ(got, (std::vector<std::string>{"[ lead.bin]=1", "[sub ]/=" + subSize, "[trail.bin ]=2",
                                             "[two  blanks.bin]=3"}));
    for (size_t i : {size_t(0), size_t(2)}) {
      const std::string name = i == 0 ? " lead.bin" : "trail.bin ";
      const int64_t size = i == 0 ? 1 : 2;
      // The file's own line: a file only under its whole name.
      r = ClassifyFtpListing({(*lines)[i]}, "ftp://h/odd/" + name, false);
      EXPECT_FALSE(r.IsFolder) << name;
      EXPECT_EQ(r.FileSize, size) << name;
      EXPECT_TRUE(ClassifyFtpListing({(*lines)[i]}, "ftp://h/odd/" + sqtext::Trim(name), false).IsFolder) << name;
    }
  }
}

// A listed file (its child's address) and the same file typed, with its bytes or every byte
// escaped (escapes in either case), get one local name, in one site folder.
TEST(EngineFtpListing, AFileListedOrTypedGetsOneName) {
  const struct {
    std::string entry, name;
  } entries[] = {
      {"caf\xE9.bin", "caf\xC3\xA9.bin"},
      {"Bj\xC3\xB6rk.bin", "Bj\xC3\xB6rk.bin"},
      {"a?b.bin", "ab.bin"},
      {"q:w?.bin", "qw.bin"},
      {"a;b&c.bin", "a;b&c.bin"},
      {"x%41.bin", "x%41.bin"},
      {"track #1.mp3", "track #1.mp3"},
      {"100%.bin", "100%.bin"},
      {" lead?.bin", "lead.bin"},
  };
  const auto escapeAll = [](const std::string& text, const char* hex) {
    std::string out;
    for (const unsigned char c : text) out += std::string{'%', hex[c >> 4], hex[c & 15]};
    return out;
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.entry);
    const std::string listed = "ftp://h/d/" + FtpListingNameStep(e.entry);
    EXPECT_EQ(MakeSaveNameFromUrl(listed), e.name);
    EXPECT_EQ(UnescapeFtpPath(listed.substr(std::string("ftp://h").size())), "/d/" + e.entry);  // asked for
    for (const char* hex : {"0123456789ABCDEF", "0123456789abcdef"})
      EXPECT_EQ(MakeSaveNameFromUrl("ftp://h/d/" + escapeAll(e.entry, hex)), e.name);
    // Typed with its bytes, a name without "%" is that very file.
    if (e.entry.find('%') == std::string::npos) {
      EXPECT_EQ(MakeSaveNameFromUrl("ftp://h/d/" + e.entry), e.name);
    }
    EXPECT_EQ(MakeSiteSubFolder(listed), "h/d/");
  }
}

TEST(EngineFtpListing, SafeNames) {
  for (const char* ok : {"a", "my song.mp3", "../x", "...", " lead", "trail ", " . "})
    EXPECT_TRUE(IsSafeListingName(ok)) << ok;
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a\rDELE b"),
                                std::string("a\nb"), std::string("x\x7f"), std::string(" "), std::string("   ")})
    EXPECT_FALSE(IsSafeListingName(bad)) << bad;
}

TEST(EngineFtpListing, PrintOfTheSameLinesOnly) {
  const std::vector<std::string> a = {"drwxr-xr-x 2 0 0 4096 Jan 01 10:00 sub", "-rw-r--r-- 1 0 0 5 Jan 01 10:00 a"};
  EXPECT_EQ(FtpListingPrint(a), FtpListingPrint(std::vector<std::string>(a)));
  EXPECT_EQ(FtpListingPrint({}), 0u);
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{a[1], a[0]}, std::vector<std::string>{a[0]},
        std::vector<std::string>{a[0] + a[1]}, std::vector<std::string>{a[0], a[1], a[1]},
        std::vector<std::string>{"drwxr-xr-x 2 0 0 4096 Jan 01 10:01 sub", a[1]}})
    EXPECT_NE(FtpListingPrint(other), FtpListingPrint(a)) << testing::PrintToString(other);
}

}  // namespace
