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

bool Write(std::FILE* out, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

}  // namespace

void PartJoiner::BeginPart() {
  reader_ = FlvTagReader();
  header_ = false;
  first_tag_ = true;
  shift_ = 0;
  tags_ = 0;
}

bool PartJoiner::Feed(std::string_view bytes, std::string& out) {
  reader_.Feed(bytes);
  FlvItem item;
  FlvTagReader::Event ev;
  while ((ev = reader_.Next(item)) == FlvTagReader::Event::Header || ev == FlvTagReader::Event::Tag)
    Take(ev, item, out);
  return ev != FlvTagReader::Event::Error;
}

void PartJoiner::EndPart() {
  if (header_ && tags_ > 0) {
    ++build_.Parts;
    build_.Tags += tags_;
  }
}

void PartJoiner::Emit(std::string_view bytes, std::string& out) {
  out.append(bytes.data(), bytes.size());
  written_ += bytes.size();
}

// Later parts keep their media only; their stamps follow the file's latest one.
void PartJoiner::Take(FlvTagReader::Event event, const FlvItem& item, std::string& out) {
  if (event == FlvTagReader::Event::Header) {
    header_ = true;
    if (!wrote_header_) Emit(item.Bytes, out);
    wrote_header_ = true;
    return;
  }
  if (build_.Parts > 0 && item.Type == brenthaze::kFlvScript) return;
  if (first_tag_) {
    first_tag_ = false;
    shift_ = build_.Parts > 0 ? build_.LastStamp + 1 - int64_t(item.Stamp) : 0;
  }
  const int64_t stamp = std::max<int64_t>(0, int64_t(item.Stamp) + shift_);
  if (item.Type == brenthaze::kFlvScript && !duration_at_) {
    static constexpr std::string_view kKey("\x00\x08" "duration\x00", 11);
    const size_t at = item.Body.find(kKey);
    if (at != std::string_view::npos && at + kKey.size() + 8 <= item.Body.size())
      duration_at_ = written_ + brenthaze::kFlvTagHeadSize + at + kKey.size();
  }
  if (shift_ == 0) Emit(item.Bytes, out);
  else Emit(brenthaze::WithStamp(item.Bytes, stamp), out);
  build_.LastStamp = std::max(build_.LastStamp, stamp);
  ++tags_;
}

std::optional<PartJoiner::Patch> PartJoiner::DurationPatch() const {
  if (!duration_at_ || build_.Tags == 0) return std::nullopt;
  const double seconds = double(build_.LastStamp) / 1000.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  Patch p;
  p.At = *duration_at_;
  for (int i = 0; i < 8; ++i) p.Bytes += char(bits >> (56 - 8 * i));
  return p;
}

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
    PartJoiner joiner;
    written = true;
    std::string block(kReadBlock, '\0');
    std::string joined;
    for (const std::string& name : parts) {
      File in(std::fopen(name.c_str(), "rb"));
      if (!in) continue;
      joiner.BeginPart();
      bool readable = true;
      for (size_t n; written && readable && (n = std::fread(block.data(), 1, block.size(), in.get())) > 0;) {
        joined.clear();
        readable = joiner.Feed(std::string_view(block.data(), n), joined);
        written = Write(out.get(), joined);
      }
      joiner.EndPart();
      if (!written) break;
    }
    build = joiner.Build();
    if (const std::optional<PartJoiner::Patch> patch = written ? joiner.DurationPatch() : std::nullopt) {
      written = std::fseek(out.get(), long(patch->At), SEEK_SET) == 0 && Write(out.get(), patch->Bytes);
    }
    written = written && std::fflush(out.get()) == 0;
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
