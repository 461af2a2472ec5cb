#include "makerlibs/velmorra/rtmp_file_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "makerlibs/brenthaze/flv_tags.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"

namespace velmorra {

namespace {

namespace fs = std::filesystem;
using brenthaze::FlvItem;
using brenthaze::FlvTagReader;

constexpr size_t kReadBlock = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class Joiner {
 public:
  explicit Joiner(std::FILE* out) : out_(out) {}

  // Appends the part's complete tags; false when the output failed.
  bool TakePart(std::FILE* in, RtmpFileBuild& build) {
    FlvTagReader reader;
    bool header = false;
    bool first_tag = true;
    int64_t shift = 0;
    uint64_t tags = 0;
    char block[kReadBlock];
    for (;;) {
      const size_t n = std::fread(block, 1, sizeof block, in);
      if (n == 0) break;
      reader.Feed(std::string_view(block, n));
      FlvItem item;
      FlvTagReader::Event ev;
      while ((ev = reader.Next(item)) == FlvTagReader::Event::Header || ev == FlvTagReader::Event::Tag) {
        if (ev == FlvTagReader::Event::Header) {
          header = true;
          if (!wrote_header_ && !Write(item.Bytes)) return false;
          wrote_header_ = true;
          continue;
        }
        // Later parts keep their media only; their stamps follow the file's latest one.
        if (build.Parts > 0 && item.Type == brenthaze::kFlvScript) continue;
        if (first_tag) {
          first_tag = false;
          shift = build.Parts > 0 ? build.LastStamp + 1 - int64_t(item.Stamp) : 0;
        }
        const int64_t stamp = std::max<int64_t>(0, int64_t(item.Stamp) + shift);
        if (item.Type == brenthaze::kFlvScript && duration_at_ < 0) NoteDuration(item);
        if (!Write(shift == 0 ? std::string(item.Bytes) : brenthaze::WithStamp(item.Bytes, stamp))) return false;
        build.LastStamp = std::max(build.LastStamp, stamp);
        ++tags;
      }
      if (ev == FlvTagReader::Event::Error) break;
    }
    if (header && tags > 0) {
      ++build.Parts;
      build.Tags += tags;
    }
    return true;
  }

  // The metadata's duration (seconds, a big-endian double) set to the joined file's length.
  bool FixDuration(int64_t lastStamp) {
    if (duration_at_ < 0) return true;
    double seconds = double(lastStamp) / 1000.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    char be[8];
    for (int i = 0; i < 8; ++i) be[i] = char(bits >> (56 - 8 * i));
    const long end = std::ftell(out_);
    return std::fseek(out_, duration_at_, SEEK_SET) == 0 && Write(std::string_view(be, 8)) &&
           std::fseek(out_, end, SEEK_SET) == 0;
  }

 private:
  void NoteDuration(const FlvItem& tag) {
    static constexpr std::string_view kKey("\x00\x08" "duration\x00", 11);
    const size_t at = tag.Body.find(kKey);
    if (at == std::string_view::npos || at + kKey.size() + 8 > tag.Body.size()) return;
    const long pos = std::ftell(out_);
    if (pos < 0) return;
    duration_at_ = pos + long(brenthaze::kFlvTagHeadSize + at + kKey.size());
  }
  bool Write(std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size();
  }
  std::FILE* out_;
  bool wrote_header_ = false;
  long duration_at_ = -1;
};

}  // namespace

RtmpFileBuild BuildRtmpFile(const std::string& base, const std::string& flvName) {
  RtmpFileBuild build;
  if (base.empty() || flvName.empty()) {
    build.Result = RtmpFileResult::Refused;
    return build;
  }
  std::vector<std::string> parts;
  std::error_code ec;
  for (int n = 0;; ++n) {
    const std::string name = PartPathOf(base, n);
    if (!fs::is_regular_file(name, ec)) break;
    parts.push_back(name);
  }
  if (parts.empty()) {
    build.Result = RtmpFileResult::NothingRecorded;
    return build;
  }
  const std::string building = flvName + ".building";
  bool written = false;
  {
    File out(std::fopen(building.c_str(), "wb"));
    if (!out) {
      build.Result = RtmpFileResult::OutputFailed;
      return build;
    }
    Joiner joiner(out.get());
    written = true;
    for (const std::string& name : parts) {
      File in(std::fopen(name.c_str(), "rb"));
      if (!in) continue;
      if (!joiner.TakePart(in.get(), build)) {
        written = false;
        break;
      }
    }
    written = written && (build.Tags == 0 || joiner.FixDuration(build.LastStamp)) && std::fflush(out.get()) == 0;
  }
  if (!written || build.Tags == 0) {
    fs::remove(building, ec);
    build.Result = written ? RtmpFileResult::NothingRecorded : RtmpFileResult::OutputFailed;
    return build;
  }
  fs::rename(building, flvName, ec);
  if (ec) {
    fs::remove(building, ec);
    build.Result = RtmpFileResult::OutputFailed;
    return build;
  }
  for (const std::string& name : parts) fs::remove(name, ec);
  build.Result = RtmpFileResult::Built;
  return build;
}

}  // namespace velmorra
