// The RTMP file builder: parts of a captured recording joined into one FLV file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flv_bytes.h"
#include "makerlibs/brenthaze/flv_tags.h"
#include "makerlibs/velmorra/rtmp_file_builder.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using brenthaze::FlvItem;
using brenthaze::FlvTagReader;

using sqtest::BigEndian;
const std::string& kHeader = sqtest::kFlvHeaderBytes;

struct Tag {
  uint8_t Type;
  uint32_t Stamp;
  std::string Body;
  bool operator==(const Tag&) const = default;
};

std::string Bytes(const Tag& t) { return sqtest::FlvTagBytes(t.Type, t.Stamp, t.Body); }

std::string Stream(const std::vector<Tag>& tags) {
  std::string s = kHeader;
  for (const Tag& t : tags) s += Bytes(t);
  return s;
}

// The header and every tag of a whole FLV file; fails the test on anything else.
std::vector<Tag> TagsOf(const std::string& path) {
  FlvTagReader r;
  r.Feed(sqtest::ReadFile(path));
  std::vector<Tag> tags;
  FlvItem item;
  EXPECT_EQ(r.Next(item), FlvTagReader::Event::Header);
  EXPECT_EQ(std::string(item.Bytes), kHeader);
  for (FlvTagReader::Event e; (e = r.Next(item)) != FlvTagReader::Event::NeedMore;) {
    EXPECT_EQ(e, FlvTagReader::Event::Tag) << r.Error();
    if (e != FlvTagReader::Event::Tag) break;
    tags.push_back({item.Type, item.Stamp, std::string(item.Body)});
  }
  EXPECT_EQ(r.Pending(), 0u);
  return tags;
}

const Tag kScript{18, 0, "\x02\x00\x0AonMetaData"};
const Tag kConfig{9, 0, std::string("\x17\x00\x00\x00\x00" "cfg", 8)};

Tag Video(uint32_t stamp) { return {9, stamp, std::string("\x27\x01\x00\x00\x00" "v", 6)}; }
Tag Audio(uint32_t stamp) { return {8, stamp, std::string("\xAF\x01" "a", 3)}; }

TEST(RtmpFileBuilder, JoinsPartsOnOneTimeLineAndRemovesThem) {
  const std::string dir = sqtest::MakeTempDir("velmorra");
  const std::string base = dir + "/rec";
  // A cancelled transfer: its last tag is cut. The next one starts its stamps again (a live
  // stream rebased to 0; an on-demand one where the server started).
  const std::string first = Stream({kScript, kConfig, Video(0), Audio(10), Video(40)});
  sqtest::WriteFile(PartPathOf(base, 0), first + Bytes(Audio(60)).substr(0, 9));
  sqtest::WriteFile(PartPathOf(base, 1), Stream({kScript, kConfig, Video(0), Audio(20)}));

  const velmorra::RtmpFileBuild b = velmorra::BuildRtmpFile(base, base + ".flv");
  EXPECT_EQ(b.Result, RtmpFileResult::Built);
  EXPECT_EQ(b.Parts, 2);
  EXPECT_EQ(b.Tags, 8u);
  const std::vector<Tag> want = {kScript, kConfig, Video(0), Audio(10), Video(40),
                                 {kConfig.Type, 41, kConfig.Body}, Video(41), Audio(61)};
  EXPECT_EQ(TagsOf(base + ".flv"), want);
  EXPECT_EQ(b.LastStamp, 61);
  for (int n = 0; n < 2; ++n) EXPECT_FALSE(fs::exists(PartPathOf(base, n)));
  EXPECT_FALSE(fs::exists(base + ".flv.building"));
}

// Bytes that are not FLV end a part: Feed says so, and nothing more of that part is taken.
TEST(RtmpFileBuilder, JoinerTakesNothingOfAPartPastItsBrokenBytes) {
  velmorra::PartJoiner joiner;
  std::string out;
  joiner.BeginPart();
  EXPECT_TRUE(joiner.Feed(Stream({kConfig, Video(0)}), out));
  const size_t whole = out.size();
  std::string broken = Bytes(Video(40));
  broken[broken.size() - 1] ^= 1;  // the size trailer no longer matches
  EXPECT_FALSE(joiner.Feed(broken, out));
  EXPECT_FALSE(joiner.Feed(Bytes(Video(80)), out));
  EXPECT_EQ(out.size(), whole);
  joiner.EndPart();
  joiner.BeginPart();
  EXPECT_TRUE(joiner.Feed(Stream({Video(0), Audio(20)}), out));
  joiner.EndPart();
  EXPECT_EQ(joiner.Build().Parts, 2);
  EXPECT_EQ(joiner.Build().Tags, 4u);
  EXPECT_EQ(joiner.Build().LastStamp, 21);
}

// Nothing usable: no file is made and the parts stay.
TEST(RtmpFileBuilder, BuildsNothingFromNothing) {
  const struct {
    const char* what;
    std::vector<std::string> parts;  // part 0, 1, ...
    int32_t result;
  } cases[] = {
      {"no part", {}, RtmpFileResult::NothingRecorded},
      {"not FLV", {"<html>not a stream</html>"}, RtmpFileResult::NothingRecorded},
      {"a header only", {kHeader}, RtmpFileResult::NothingRecorded},
      {"a cut first tag", {kHeader + Bytes(Video(0)).substr(0, 12)}, RtmpFileResult::NothingRecorded},
      {"part 1 without part 0", {}, RtmpFileResult::NothingRecorded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = sqtest::MakeTempDir("velmorra") + "/rec";
    for (size_t n = 0; n < c.parts.size(); ++n) sqtest::WriteFile(PartPathOf(base, int(n)), c.parts[n]);
    if (std::string(c.what) == "part 1 without part 0")
      sqtest::WriteFile(PartPathOf(base, 1), Stream({Video(0)}));
    EXPECT_EQ(velmorra::BuildRtmpFile(base, base + ".flv").Result, c.result);
    EXPECT_FALSE(fs::exists(base + ".flv"));
    EXPECT_FALSE(fs::exists(base + ".flv.building"));
    for (size_t n = 0; n < c.parts.size(); ++n) EXPECT_TRUE(fs::exists(PartPathOf(base, int(n))));
  }
}

TEST(RtmpFileBuilder, RefusesEmptyNamesAndKeepsThePartsWhenTheOutputFails) {
  const std::string base = sqtest::MakeTempDir("velmorra") + "/rec";
  sqtest::WriteFile(PartPathOf(base, 0), Stream({kConfig, Video(0)}));
  EXPECT_EQ(velmorra::BuildRtmpFile("", base + ".flv").Result, RtmpFileResult::Refused);
  EXPECT_EQ(velmorra::BuildRtmpFile(base, "").Result, RtmpFileResult::Refused);
  EXPECT_EQ(velmorra::BuildRtmpFile(base, base + "/no/such/folder.flv").Result, RtmpFileResult::OutputFailed);
  EXPECT_TRUE(fs::exists(PartPathOf(base, 0)));
}

// The module as the program loads it: the guard the RTMP libraries share, then the build.
TEST(RtmpFileBuilder, ModuleChecksTheGuard) {
  VelmorraLibrary lib;
  ASSERT_EQ(LoadVelmorra(sqtest::MakeTempDirWith(SQ_VELMORRA, VelmorraFileName), lib), LibraryLoad::Loaded);
  const std::string base = sqtest::MakeTempDir("velmorra") + "/rec";
  const std::string flv = base + ".flv";
  sqtest::WriteFile(PartPathOf(base, 0), Stream({kConfig, Video(0)}));
  EXPECT_EQ(lib.CreateRtmpFile(DefaultRtmpLibraryGuard + 1, 0, 1, 0, 0, base.c_str(), flv.c_str(), 1),
            RtmpFileResult::Refused);
  EXPECT_FALSE(fs::exists(flv));
  EXPECT_EQ(lib.CreateRtmpFile(DefaultRtmpLibraryGuard, 0, 1, 0, 0, nullptr, flv.c_str(), 1), RtmpFileResult::Refused);
  EXPECT_EQ(lib.CreateRtmpFile(DefaultRtmpLibraryGuard, 0, 1, 0, 0, base.c_str(), flv.c_str(), 1),
            RtmpFileResult::Built);
  EXPECT_EQ(TagsOf(flv), (std::vector<Tag>{kConfig, Video(0)}));
  FreeVelmorra(lib);
}

}  // namespace
