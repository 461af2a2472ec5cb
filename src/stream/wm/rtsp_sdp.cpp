/*
 * Reads the description in one pass over its lines, matching on a lower-case copy and taking
 * values from the original, so addresses and Base64 keep their case. The last "m=" line decides
 * where a control or bitrate goes: to the session, to the newest medium or nowhere. Reading never
 * fails as a whole; what is absent or malformed leaves defaults, and the caller looks at the
 * flags.
 */
#include "stream/wm/rtsp_sdp.h"

#include <cstddef>

#include "platform/ascii_text.h"

namespace {

// A hundred years; the limit keeps the later multiplication by 1000 within 64 bits.
constexpr int64_t NptMaxSeconds = 100LL * 365 * 24 * 3600;

int32_t IntOf(const std::string& text) {
  int64_t v = 0;
  size_t i = 0;
  if (text.empty()) return 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is; 2147483648 already
    // gives 0.
    if (v > INT32_MAX) return 0;
  }
  return i == text.size() ? static_cast<int32_t>(v) : 0;
}

// Text behind the first ":" of the line, trimmed.
std::string ValueOf(const std::string& line) {
  const size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : sqtext::Trim(std::string_view(line).substr(colon + 1));
}

bool StartsWith(const std::string& lower, const char* prefix) { return lower.rfind(prefix, 0) == 0; }

}  // namespace

// "12.5" gives 12500 and "12." gives 12000, while ".5" fails for want of a whole part. ms is
// written on success only.
bool NptToMs(const std::string& text, int64_t& ms) {
  const std::string t = sqtext::Trim(text);
  if (t.empty()) return false;
  int64_t whole = 0;
  size_t i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    whole = whole * 10 + (t[i] - '0');
    if (whole > NptMaxSeconds) return false;
  }
  if (i == 0) return false;
  int64_t frac = 0;
  int digits = 0;
  if (i < t.size() && t[i] == '.') {
    // Digits past the third are walked over but not counted, so "1.2345" gives 1234 and still
    // reaches the end of the text.
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (digits < 3) {
        frac = frac * 10 + (t[i] - '0');
        ++digits;
      }
  }
  if (i != t.size()) return false;
  while (digits < 3) {
    frac *= 10;
    ++digits;
  }
  ms = whole * 1000 + frac;
  return true;
}

TWmSdp ReadWmSdp(const std::string& body) {
  TWmSdp sdp;
  size_t pos = 0;
  bool inMedium = false;
  bool dropMedium = false;  // past the cap: the section's lines are ignored
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    const std::string line = sqtext::Trim(std::string_view(body).substr(pos, end - pos));
    pos = end + 1;
    const std::string lower = sqtext::LowerCase(line);
    if (StartsWith(lower, "m=")) {
      std::string type;
      if (StartsWith(lower, "m=audio")) type = "audio";
      else if (StartsWith(lower, "m=video")) type = "video";
      else if (StartsWith(lower, "m=application")) type = "application";
      inMedium = true;
      // A section of another type is dropped too, yet inMedium stays set, so its control line
      // cannot replace the session's address.
      dropMedium = type.empty() || sdp.Media.size() >= WmSdpMediaCap;
      if (!dropMedium) sdp.Media.push_back(TWmSdpMedium{type, {}, 0, 0});
      continue;
    }
    if (StartsWith(lower, "a=type:broadcast")) {
      sdp.Broadcast = true;
    } else if (StartsWith(lower, "a=range:")) {
      sdp.HaveRange = true;
      // "npt=0-12.5" ends at 12500 ms; "npt=0-" leaves nothing to read and counts as open.
      const size_t dash = line.find('-');
      int64_t ms = 0;
      if (dash != std::string::npos && NptToMs(line.substr(dash + 1), ms)) {
        sdp.RangeEndMs = ms;
        sdp.RangeOpen = false;
      } else {
        sdp.RangeOpen = true;
      }
    } else if (StartsWith(lower, "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1")) {
      const size_t comma = line.find(',');
      sdp.HaveAsfHeader = comma != std::string::npos;
      if (sdp.HaveAsfHeader) sdp.AsfHeaderBase64 = sqtext::Trim(std::string_view(line).substr(comma + 1));
    } else if (StartsWith(lower, "a=control:")) {
      std::string v = ValueOf(line);
      if (!inMedium) {
        // WmRtspSetupAddress puts its own "/" between this base and a relative control.
        if (!v.empty() && v.back() == '/') v.pop_back();
        sdp.ControlURL = v;
      } else if (!dropMedium) {
        // Without dropMedium the current section was pushed, so back() exists and belongs to it.
        sdp.Media.back().Control = v;
      }
    } else if (StartsWith(lower, "b=as:")) {
      if (inMedium && !dropMedium) sdp.Media.back().AsBitrate = IntOf(ValueOf(line));
    } else if (StartsWith(lower, "b=x-av:")) {
      if (inMedium && !dropMedium) sdp.Media.back().AvBitrate = IntOf(ValueOf(line));
    }
  }
  return sdp;
}
