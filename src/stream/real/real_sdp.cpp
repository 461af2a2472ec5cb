#include "stream/real/real_sdp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "platform/ascii_text.h"
#include "platform/big_endian.h"
#include "platform/number_text.h"
#include "tasks/base64.h"

namespace {

using sqtext::Contains;
using sqtext::LowerCase;

// A signed decimal number of 32 bits, blanks around it allowed.
bool ReadInt(std::string_view text, int64_t& out) {
  const std::optional<int32_t> v = sqtext::ParseInt32(sqtext::Trim(text));
  if (!v) return false;
  out = *v;
  return true;
}

// Seconds with "." as decimal point to whole milliseconds (truncated).
bool ReadSecondsMs(std::string_view text, int64_t& ms) {
  const std::string t = sqtext::Trim(text);
  if (t.empty() || t.size() > 32) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v) || v < 0 || v > 1e12) return false;
  ms = static_cast<int64_t>(v * 1000);
  return true;
}

// The value after the attribute: the text behind its first ";".
std::string_view AfterSemicolon(std::string_view line) {
  const size_t s = line.find(';');
  return s == std::string_view::npos ? std::string_view() : line.substr(s + 1);
}

// The text between the first double quote and the last one (to the end without a second one).
std::string_view Quoted(std::string_view line) {
  const size_t a = line.find('"');
  if (a == std::string_view::npos) return AfterSemicolon(line);
  const size_t b = line.rfind('"');
  return b > a ? line.substr(a + 1, b - a - 1) : line.substr(a + 1);
}

void SetInt(std::string_view line, int32_t& field) {
  int64_t v = 0;
  if (ReadInt(AfterSemicolon(line), v) && v >= INT32_MIN && v <= INT32_MAX) field = static_cast<int32_t>(v);
}

std::string ShortText(std::string_view line) { return sqtext::Trim(Quoted(line)).substr(0, RealShortTextCap); }

std::string ContText(std::string_view line) { return Base64Decode(std::string(Quoted(line))).substr(0, RealContTextCap); }

// The number behind "streamid=", or -1.
int StreamIdOf(std::string_view lower) {
  const size_t at = lower.find("streamid=");
  int64_t v = -1;
  if (at == std::string_view::npos || !ReadInt(lower.substr(at + 9), v) || v < 0 || v >= int64_t{RealStreamCap}) return -1;
  return static_cast<int>(v);
}

// Type-specific data of a stream from its opaque data; false when the MLTI form does not fit.
bool TakeTypeSpecific(TRealStreamInfo& s, bool video) {
  std::string ts;
  if (!RealTypeSpecificOf(s.OpaqueData, ts)) return false;
  s.TypeSpecificData = ts;
  s.TypeSpecificLen = static_cast<int32_t>(ts.size());
  if (s.IsMultiRate) s.OpaqueLen = s.TypeSpecificLen;
  if (!video && ts.size() > 41) s.IndexInterval = static_cast<uint8_t>(ts[41]);
  return true;
}

struct Reader {
  TRealSdp out;
  uint8_t contentKind = 0;
  int index = 0;  // the current stream record; -1 for a section that names no record
  int highestDeclared = -1;
  bool inMedia = false;
  bool curIsVideo = false;
  char curKind = 0;  // of the last "m=" line

  TRealStreamInfo* Current() {
    std::vector<TRealStreamInfo>& s = out.Fresh.Streams;
    return index >= 0 && static_cast<size_t>(index) < s.size() ? &s[static_cast<size_t>(index)] : nullptr;
  }

  void Line(std::string_view line) {
    const std::string lower = LowerCase(line);
    TRealPresentation& p = out.Fresh;
    if (Contains(lower, "a=livestream")) {
      out.LiveSeen = true;
      const char last = line.empty() ? ' ' : line.back();
      p.IsLive = last >= '0' && last <= '9' ? static_cast<uint8_t>(last - '0') : 0;
    } else if (Contains(lower, "m=audio")) {
      p.HasAudio = 1;
      out.AudioSeen = true;
      curKind = 'a';
    } else if (Contains(lower, "m=video")) {
      p.HasVideo = 1;
      out.VideoSeen = true;
      curKind = 'v';
    } else if (Contains(lower, "m=data")) {
      p.HasData = 1;
      out.DataSeen = true;
      curKind = 'd';
    } else if (Contains(lower, "m=application")) {
      p.HasApplication = 1;
      out.ApplicationSeen = true;
      curKind = 'p';
    } else if (Contains(lower, "a=streamcount:")) {
      int64_t n = 2;
      if (!ReadInt(AfterSemicolon(line), n) || n < 0) n = 2;
      out.StreamCountSeen = true;
      p.Streams.assign(static_cast<size_t>(std::min<int64_t>(n, RealStreamCap)), TRealStreamInfo{});
    } else if (Contains(lower, "a=title:buffer")) {
      p.Title = ContText(line);
    } else if (Contains(lower, "a=copyright:buffer")) {
      p.Copyright = ContText(line);
    } else if (Contains(lower, "a=author:buffer")) {
      p.Author = ContText(line);
    } else if (Contains(lower, "a=control:streamid")) {
      if (!out.StreamCountSeen && p.Streams.size() < RealStreamCap) p.Streams.emplace_back();
      index = StreamIdOf(lower);
      highestDeclared = std::max(highestDeclared, index);
      inMedia = true;
      curIsVideo = false;
      if (TRealStreamInfo* s = Current()) {
        s->Preroll = 0;
        const size_t i = static_cast<size_t>(index);
        if (out.Declared.size() <= i) {
          out.Declared.resize(i + 1, 0);
          out.Kinds.resize(i + 1, 0);
        }
        out.Declared[i] = 1;
        out.Kinds[i] = curKind;
      }
    } else if (Contains(lower, "a=length:npt=")) {
      int64_t ms = 0;
      if (!ReadSecondsMs(line.substr(line.rfind('=') + 1), ms)) return;
      out.FirstLengthMs = out.LengthSeen ? out.FirstLengthMs : ms;
      out.MaxLengthMs = std::max(out.MaxLengthMs, ms);
      out.LengthSeen = true;
      if (TRealStreamInfo* s = Current()) s->Duration = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    } else if (inMedia) {
      MediaLine(line, lower);
    }
  }

  void MediaLine(std::string_view line, const std::string& lower) {
    TRealStreamInfo* s = Current();
    if (s == nullptr) return;
    if (Contains(lower, "a=rtpmap:")) {
      curIsVideo = !(Contains(lower, "realaudio") || contentKind != 0);
      if (index == 0) {
        out.Fresh.FirstIsVideo = curIsVideo ? 1 : 0;
        out.FirstKindSeen = true;
      }
    } else if (Contains(lower, "a=maxbitrate:integer;")) {
      SetInt(line, s->MaxBitRate);
    } else if (Contains(lower, "a=avgbitrate:integer;")) {
      SetInt(line, s->AvgBitRate);
    } else if (Contains(lower, "a=maxpacketsize:integer;")) {
      SetInt(line, s->MaxPacketSize);
    } else if (Contains(lower, "a=avgpacketsize:integer;")) {
      SetInt(line, s->AvgPacketSize);
    } else if (Contains(lower, "a=preroll:integer;")) {
      // recognised and ignored
    } else if (Contains(lower, "a=actualpreroll:integer;")) {
      SetInt(line, s->Preroll);
    } else if (Contains(lower, "a=rmff")) {
      const std::string flags = Base64Decode(std::string(Quoted(line)));
      if (flags.size() >= 2) s->RuleNo = std::max(0, ReadBe16(BytesOf(flags)) - 2);
    } else if (Contains(lower, "a=opaquedata:buffer;")) {
      const std::string data = Base64Decode(std::string(Quoted(line)));
      if (data.size() <= RealOpaqueCap) {
        s->OpaqueData = data;
        s->OpaqueLen = static_cast<int32_t>(data.size());
      }
      s->IsMultiRate = s->OpaqueData.compare(0, 4, "MLTI") == 0 ? 1 : 0;
      if (!TakeTypeSpecific(*s, curIsVideo)) out.Broken = true;
    } else if (Contains(lower, "a=asmrulebook:string;")) {
      s->RuleBook = std::string(Quoted(line)).substr(0, RealRuleBookCap);
    } else if (Contains(lower, "a=streamname:string;")) {
      s->StreamName = ShortText(line);
    } else if (Contains(lower, "a=mimetype:string;")) {
      s->MimeType = ShortText(line);
    }
  }
};

}  // namespace

bool RealTypeSpecificOf(const std::string& opaque, std::string& typeSpecific) {
  if (opaque.compare(0, 4, "MLTI") != 0) {
    typeSpecific = opaque;
    return true;
  }
  const uint8_t* d = BytesOf(opaque);
  const size_t size = opaque.size();
  if (size < 6) return false;
  const size_t rules = ReadBe16(d + 4);
  // The rule table, then the substream count; the last rule names the substream taken.
  const size_t countAt = 6 + 2 * rules;
  if (countAt + 2 > size) return false;
  const size_t chosen = ReadBe16(d + countAt - 2);
  const size_t count = ReadBe16(d + countAt);
  if (chosen >= count) return false;
  size_t at = countAt + 2;
  for (size_t k = 0;; ++k) {
    if (at + 4 > size) return false;
    const size_t len = ReadBe32(d + at);
    if (len > size - at - 4) return false;
    if (k == chosen) {
      typeSpecific = opaque.substr(at + 4, len);
      return true;
    }
    at += 4 + len;
  }
}

TRealSdp ReadRealSdp(std::string_view body, int serverLevel, uint8_t contentKind) {
  Reader r;
  r.contentKind = contentKind;
  if (serverLevel == 0) return r.out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    r.Line(line);
    pos = end + 1;
  }
  // With a stream count, records no control line declared are dropped from the end.
  std::vector<TRealStreamInfo>& s = r.out.Fresh.Streams;
  if (r.out.StreamCountSeen && static_cast<size_t>(r.highestDeclared + 1) < s.size()) {
    r.out.Undeclared = s.size() - static_cast<size_t>(r.highestDeclared + 1);
    s.resize(static_cast<size_t>(r.highestDeclared + 1));
  }
  r.out.Declared.resize(s.size(), 0);
  r.out.Kinds.resize(s.size(), 0);
  return r.out;
}

bool RealTypeSpecificWhole(const std::string& mime, const std::string& d) {
  const std::string m = LowerCase(mime);
  const uint8_t* b = BytesOf(d);
  const size_t n = d.size();
  // A logical stream's data is a table of its physical streams, no codec data.
  if (m.compare(0, 8, "logical-") == 0) return true;
  if (Contains(m, "realaudio")) {
    if (n < 8 || d.compare(0, 4, ".ra\xFD") != 0) return false;
    switch (ReadBe16(b + 4)) {
      case 3:
        return 8 + size_t{ReadBe16(b + 6)} <= n;
      case 4: {
        // The fixed fields, then the interleaver and codec names, each a length byte and text.
        size_t at = 56;
        for (int k = 0; k < 2; ++k) {
          if (at >= n) return false;
          at += 1 + size_t{b[at]};
        }
        return at <= n;
      }
      case 5:
        return n >= 70;  // the fixed fields up to the codec's four characters
      default:
        return false;
    }
  }
  if (Contains(m, "realvideo")) {
    if (n < 26 || d.compare(4, 4, "VIDO") != 0) return false;
    const uint32_t size = ReadBe32(b);
    return size >= 26 && size <= n;
  }
  return true;
}

bool RealSameDescription(const TRealPresentation& recorded, const TRealPresentation& offered) {
  if (recorded.Streams.size() != offered.Streams.size() || recorded.Duration != offered.Duration ||
      recorded.Title != offered.Title || recorded.Author != offered.Author || recorded.Copyright != offered.Copyright)
    return false;
  auto values = [](const TRealStreamInfo& s) {
    return std::tie(s.MaxBitRate, s.AvgBitRate, s.MaxPacketSize, s.AvgPacketSize, s.Preroll, s.Duration, s.StreamName,
                    s.MimeType, s.TypeSpecificData, s.RuleBook);
  };
  for (size_t i = 0; i < recorded.Streams.size(); ++i)
    if (values(recorded.Streams[i]) != values(offered.Streams[i])) return false;
  return true;
}

std::vector<std::string> KeepWritableRealStreams(TRealSdp& sdp) {
  std::vector<std::string> refused;
  std::vector<TRealStreamInfo>& s = sdp.Fresh.Streams;
  size_t kept = 0;
  for (; kept < s.size(); ++kept) {
    std::string why;
    if (kept >= sdp.Declared.size() || sdp.Declared[kept] == 0) why = "no control line names it";
    else if (!RealTypeSpecificWhole(s[kept].MimeType, s[kept].TypeSpecificData))
      why = "its codec data (" + s[kept].MimeType + ") are not whole";
    if (!why.empty()) {
      refused.push_back("Stream " + std::to_string(kept) + " cannot be recorded: " + why);
      break;
    }
  }
  for (size_t i = kept + 1; i < s.size(); ++i)
    refused.push_back("Stream " + std::to_string(i) + " cannot be recorded: a stream before it is left out");
  for (size_t i = s.size(); i < s.size() + sdp.Undeclared; ++i)
    refused.push_back("Stream " + std::to_string(i) + " cannot be recorded: no control line names it");
  if (kept == s.size() && sdp.Undeclared == 0) return refused;
  sdp.Undeclared = 0;
  s.resize(kept);
  TRealPresentation& p = sdp.Fresh;
  p.HasAudio = p.HasVideo = p.HasData = p.HasApplication = 0;
  for (size_t i = 0; i < kept && i < sdp.Kinds.size(); ++i) {
    switch (sdp.Kinds[i]) {
      case 'a': p.HasAudio = 1; break;
      case 'v': p.HasVideo = 1; break;
      case 'd': p.HasData = 1; break;
      case 'p': p.HasApplication = 1; break;
      default: break;
    }
  }
  sdp.Declared.resize(kept);
  sdp.Kinds.resize(kept);
  return refused;
}

void ApplyRealSdp(const TRealSdp& sdp, int startMode, TRealPresentation& p) {
  const TRealPresentation& f = sdp.Fresh;
  if (sdp.LiveSeen) p.IsLive = f.IsLive;
  if (sdp.FirstKindSeen) p.FirstIsVideo = f.FirstIsVideo;
  if (startMode != 1 && startMode != 2) return;
  p.HasAudio |= f.HasAudio;
  p.HasVideo |= f.HasVideo;
  p.HasData |= f.HasData;
  p.HasApplication |= f.HasApplication;
  p.Title = f.Title;
  p.Author = f.Author;
  p.Copyright = f.Copyright;
  if (startMode == 1) {
    p.Streams = f.Streams;
    if (sdp.LengthSeen) {
      if (p.Duration <= 0) p.Duration = sdp.FirstLengthMs;
      if (p.IsLive != 1) p.Duration = std::max(p.Duration, sdp.MaxLengthMs);
    }
    return;
  }
  // A resumed connection renews the stream values but keeps the records and their counts.
  for (size_t i = 0; i < p.Streams.size() && i < f.Streams.size(); ++i) {
    TRealStreamInfo& t = p.Streams[i];
    const TRealStreamInfo& n = f.Streams[i];
    t.MaxBitRate = n.MaxBitRate;
    t.AvgBitRate = n.AvgBitRate;
    t.MaxPacketSize = n.MaxPacketSize;
    t.AvgPacketSize = n.AvgPacketSize;
    t.Preroll = n.Preroll;
    t.OpaqueLen = n.OpaqueLen;
    t.OpaqueData = n.OpaqueData;
    t.TypeSpecificLen = n.TypeSpecificLen;
    t.TypeSpecificData = n.TypeSpecificData;
    t.IsMultiRate = n.IsMultiRate;
    t.IndexInterval = n.IndexInterval;
    t.StreamName = n.StreamName;
    t.RuleBook = n.RuleBook;
    t.MimeType = n.MimeType;
  }
}

int64_t RealExpectedSize(const TRealPresentation& p, const TRealClipRange& clip, int32_t percent) {
  if (p.IsLive == 1) return 0;
  double sum = 0;
  for (const TRealStreamInfo& s : p.Streams) {
    int64_t len = s.Duration;
    if (clip.On) len = s.Duration < clip.End ? s.Duration - clip.Start + 1 : clip.End - clip.Start + 1;
    sum += std::trunc(static_cast<double>(s.AvgBitRate) / 8 * static_cast<double>(len) / 1000);
  }
  return static_cast<int64_t>(std::trunc(sum * (100 - percent) / 100));
}
