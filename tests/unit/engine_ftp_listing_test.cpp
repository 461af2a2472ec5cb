// FTP list lines and what a listing makes of the listed address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ftp_listing.h"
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
      {"-rw-r--r--    1 0        0          300000 Dec 14 08:44   spaced  ", true, "spaced", "300000"},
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

TEST(EngineFtpListing, SafeNames) {
  for (const char* ok : {"a", "my song.mp3", "../x", "..."}) EXPECT_TRUE(IsSafeListingName(ok)) << ok;
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a\rDELE b"),
                                std::string("a\nb"), std::string("x\x7f")})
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
