/*
 * Gathers the text of a presentation from RDT frames and picks the media addresses out of it. The
 * collector is fed raw bytes, its frame loop hands each frame back to OnFrame, and the payloads
 * grow one string until complete_ is set. The line scan is separate and keeps no state, so it can
 * run on any text.
 */
#include "stream/real/real_smil.h"

#include <algorithm>
#include <cstdint>

#include "platform/ascii_text.h"
#include "tasks/url_parse.h"

namespace {

// The value of the line's first reference, or false.
bool ReferenceOf(std::string_view line, std::string& value) {
  const std::string lower = sqtext::LowerCase(line);
  struct Form {
    const char* Start;
    char End;
  };
  // The order here decides, not the position in the line. The escaped form leaves a backslash at
  // the end of its value, which the caller removes.
  static constexpr Form Forms[] = {{"src=\\\"", '"'}, {"src=\"", '"'}, {"src='", '\''}};
  for (const Form& f : Forms) {
    const size_t at = lower.find(f.Start);
    if (at == std::string::npos) continue;
    const size_t from = at + std::char_traits<char>::length(f.Start);
    const size_t end = line.find(f.End, from);
    // An unclosed quote ends the search for this line; the remaining forms are not tried.
    if (end == std::string_view::npos) return false;
    value = std::string(line.substr(from, end - from));
    return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> RealSmilReferences(std::string_view text, const std::string& sourceUrl) {
  std::vector<std::string> refs;
  if (text.size() > RealSmilCap) text = text.substr(0, RealSmilCap);
  const std::string base = sourceUrl.substr(0, sourceUrl.rfind('/') == std::string::npos ? 0 : sourceUrl.rfind('/') + 1);
  size_t pos = 0;
  while (pos < text.size() && refs.size() < RealSmilRefCap) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string value;
    if (ReferenceOf(text.substr(pos, end - pos), value)) {
      const std::string lower = sqtext::LowerCase(value);
      if (sqtext::Contains(lower, ".ra") || sqtext::Contains(lower, ".rm") || sqtext::Contains(lower, ".rp")) {
        if (!value.empty() && value.back() == '\\') value.pop_back();
        refs.push_back(GetUrlProtocolKind(value) != prUnknown ? value : base + value);
      }
    }
    pos = end + 1;
  }
  return refs;
}

TRealSmilCollector::TRealSmilCollector(const TRdtMarkers& markers) : markers_(markers), loop_(SIZE_MAX) {}

size_t TRealSmilCollector::Feed(const uint8_t* data, size_t len) {
  if (complete_) return len;
  const TRdtPass pass = loop_.Run(data, len, *this);
  if (pass.End == TRdtPassEnd::Invalid) complete_ = true;
  // Once complete, all bytes count as used, so the caller's buffer empties instead of holding
  // bytes nobody will read.
  return complete_ ? len : pass.Used;
}

bool TRealSmilCollector::OnFrame(const uint8_t* frame, size_t size) {
  if (IsRdtEndOfStream(frame, size)) {
    complete_ = true;
    return false;
  }
  const TRdtPacket p = RecognizeRdtPacket(frame, size, markers_, expected_);
  if (p.Kind == TRdtKind::None) return true;
  // Cannot wrap below zero, since each append is limited to the room left. With 1048000 bytes
  // held, 576 of a 1000-byte payload are taken and the text is complete.
  const size_t room = RealSmilCap - text_.size();
  text_.append(reinterpret_cast<const char*>(frame) + p.PayloadPos, std::min(p.PayloadLen, room));
  if (text_.size() >= RealSmilCap) complete_ = true;
  return !complete_;
}
