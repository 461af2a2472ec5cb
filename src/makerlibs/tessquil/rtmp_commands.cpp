#include "makerlibs/tessquil/rtmp_commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessquil {

namespace {

uint32_t Be(std::string_view d, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(d[at + i]);
  return v;
}

double BeDouble(std::string_view d) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | uint8_t(d[i]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

constexpr uint8_t kNumber = 0, kBoolean = 1, kString = 2, kObject = 3, kNull = 5, kUndefined = 6,
                  kReference = 7, kEcmaArray = 8, kObjectEnd = 9, kStrictArray = 10, kDate = 11,
                  kLongString = 12, kUnsupported = 13, kXmlDocument = 15, kTypedObject = 16;

// A string behind its big-endian length of lengthBytes (2 or 4).
bool ReadString(std::string_view& d, size_t lengthBytes, std::string& out) {
  if (d.size() < lengthBytes) return false;
  const size_t len = Be(d, 0, lengthBytes);
  if (d.size() - lengthBytes < len) return false;
  out.assign(d.substr(lengthBytes, len));
  d.remove_prefix(lengthBytes + len);
  return true;
}

bool ReadShortString(std::string_view& d, std::string& out) { return ReadString(d, 2, out); }

// Properties up to the object end marker (an empty name and type 9).
bool ReadProperties(std::string_view& d, Amf0Value& out, size_t& budget, int depth) {
  for (;;) {
    if (d.size() >= 3 && Be(d, 0, 2) == 0 && uint8_t(d[2]) == kObjectEnd) {
      d.remove_prefix(3);
      return true;
    }
    std::string key;
    if (!ReadShortString(d, key)) return false;
    Amf0Value v;
    if (!ReadAmf0Value(d, v, budget, depth + 1)) return false;
    out.Keys.push_back(std::move(key));
    out.Items.push_back(std::move(v));
  }
}

}  // namespace

const Amf0Value* Amf0Value::Property(std::string_view name) const {
  if (Kind != Type::Object && Kind != Type::Array) return nullptr;
  for (size_t i = 0; i < Keys.size() && i < Items.size(); ++i)
    if (Keys[i] == name) return &Items[i];
  return nullptr;
}

bool ReadAmf0Value(std::string_view& data, Amf0Value& out, size_t& budget, int depth) {
  if (data.empty() || depth > MaxAmf0Depth || budget == 0) return false;
  --budget;
  std::string_view d = data.substr(1);
  out = Amf0Value{};
  switch (uint8_t(data[0])) {
    case kNumber:
      if (d.size() < 8) return false;
      out.Kind = Amf0Value::Type::Number;
      out.Number = BeDouble(d);
      d.remove_prefix(8);
      break;
    case kBoolean:
      if (d.empty()) return false;
      out.Kind = Amf0Value::Type::Boolean;
      out.Bool = d[0] != 0;
      d.remove_prefix(1);
      break;
    case kString:
      out.Kind = Amf0Value::Type::String;
      if (!ReadShortString(d, out.Text)) return false;
      break;
    case kLongString:
    case kXmlDocument:
      out.Kind = Amf0Value::Type::String;
      if (!ReadString(d, 4, out.Text)) return false;
      break;
    case kObject:
      out.Kind = Amf0Value::Type::Object;
      if (!ReadProperties(d, out, budget, depth)) return false;
      break;
    case kTypedObject:
      out.Kind = Amf0Value::Type::Object;
      if (!ReadShortString(d, out.Text)) return false;  // the class name
      if (!ReadProperties(d, out, budget, depth)) return false;
      break;
    case kEcmaArray:
      // The count is only a hint; the properties run to the end marker.
      if (d.size() < 4) return false;
      d.remove_prefix(4);
      out.Kind = Amf0Value::Type::Array;
      if (!ReadProperties(d, out, budget, depth)) return false;
      break;
    case kStrictArray: {
      if (d.size() < 4) return false;
      const uint32_t count = Be(d, 0, 4);
      d.remove_prefix(4);
      out.Kind = Amf0Value::Type::Array;
      // Every item takes a byte at least: a count beyond the bytes left cannot be right.
      if (count > d.size()) return false;
      for (uint32_t i = 0; i < count; ++i) {
        Amf0Value v;
        if (!ReadAmf0Value(d, v, budget, depth + 1)) return false;
        out.Items.push_back(std::move(v));
      }
      break;
    }
    case kDate:
      if (d.size() < 10) return false;
      out.Kind = Amf0Value::Type::Date;
      out.Number = BeDouble(d);
      d.remove_prefix(10);
      break;
    case kNull:
      out.Kind = Amf0Value::Type::Null;
      break;
    case kUndefined:
    case kUnsupported:
      out.Kind = Amf0Value::Type::Undefined;
      break;
    case kReference:
      if (d.size() < 2) return false;
      out.Kind = Amf0Value::Type::Other;
      d.remove_prefix(2);
      break;
    default:
      return false;  // movie clip, record set, AMF3 and unknown markers
  }
  data = d;
  return true;
}

std::vector<Amf0Value> ReadAmf0Values(std::string_view data, size_t maxValues) {
  std::vector<Amf0Value> values;
  size_t budget = MaxAmf0Values;
  while (!data.empty() && values.size() < maxValues) {
    Amf0Value v;
    if (!ReadAmf0Value(data, v, budget)) break;
    values.push_back(std::move(v));
  }
  return values;
}

std::string Amf0NumberText(double v) {
  if (!std::isfinite(v)) return {};
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

namespace {

std::string TextOf(const Amf0Value* v) {
  if (v == nullptr) return {};
  if (v->Kind == Amf0Value::Type::String) return v->Text;
  if (v->Kind == Amf0Value::Type::Number) return Amf0NumberText(v->Number);
  return {};
}

constexpr uint8_t kSetChunkSize = 1;
constexpr uint8_t kCommandAmf3 = 17;
constexpr uint8_t kCommandAmf0 = 20;

}  // namespace

bool RtmpClientReader::TakeHeader() {
  const std::string_view d = std::string_view(buf_).substr(pos_);
  if (d.empty()) return false;
  const uint8_t b0 = uint8_t(d[0]);
  const uint8_t fmt = b0 >> 6;
  size_t at = 1;
  uint32_t csid = b0 & 0x3F;
  if (csid == 0) {
    if (d.size() < 2) return false;
    csid = 64 + uint8_t(d[1]);
    at = 2;
  } else if (csid == 1) {
    if (d.size() < 3) return false;
    csid = 64 + uint8_t(d[1]) + 256u * uint8_t(d[2]);
    at = 3;
  }
  static constexpr size_t kHeaderSize[4] = {11, 7, 3, 0};
  if (d.size() < at + kHeaderSize[fmt]) return false;
  auto it = streams_.find(csid);
  if (it == streams_.end()) {
    // Only a header with the message length may open a chunk stream.
    if (fmt > 1 || streams_.size() >= MaxChunkStreams) {
      Fail();
      return false;
    }
  }
  bool extended = false;
  uint32_t length = 0;
  uint8_t type = 0;
  if (fmt <= 2) extended = Be(d, at, 3) == 0xFFFFFF;
  if (fmt <= 1) {
    length = Be(d, at + 3, 3);
    type = uint8_t(d[at + 6]);
  }
  size_t headerEnd = at + kHeaderSize[fmt];
  if (fmt == 3) extended = it->second.ExtendedTime;
  if (extended) {
    if (d.size() < headerEnd + 4) return false;
    headerEnd += 4;
  }
  ChunkStream& cs = streams_[csid];
  if (fmt <= 2) cs.ExtendedTime = extended;
  if (fmt <= 1) {
    cs.Length = length;
    cs.Type = type;
  }
  if (fmt <= 2 || cs.Received == 0) {
    // A new message on this chunk stream (an unfinished one is dropped).
    cs.Received = 0;
    cs.Body.clear();
    cs.Keep = (cs.Type == kSetChunkSize || cs.Type == kCommandAmf0 || cs.Type == kCommandAmf3) &&
              cs.Length <= MaxCommandBytes;
  }
  pos_ += headerEnd;
  current_ = &cs;
  payload_left_ = std::min(chunk_size_, cs.Length - cs.Received);
  return true;
}

void RtmpClientReader::Complete(ChunkStream& cs, std::vector<RtmpPlayInfo>& plays) {
  cs.Received = 0;
  if (!cs.Keep) return;
  std::string body = std::move(cs.Body);
  cs.Body.clear();
  if (cs.Type == kSetChunkSize) {
    if (body.size() < 4) return;
    const uint32_t size = Be(body, 0, 4) & 0x7FFFFFFF;
    if (size == 0) {
      Fail();
      return;
    }
    chunk_size_ = std::min<uint32_t>(size, 0xFFFFFF);
    return;
  }
  std::string_view amf = body;
  if (cs.Type == kCommandAmf3) {
    if (amf.empty()) return;
    amf.remove_prefix(1);
  }
  const std::vector<Amf0Value> v = ReadAmf0Values(amf);
  if (v.empty() || v[0].Kind != Amf0Value::Type::String) return;
  if (v[0].Text == "connect" && v.size() >= 3) {
    const Amf0Value& o = v[2];
    connect_.Seen = true;
    connect_.App = TextOf(o.Property("app"));
    connect_.TcUrl = TextOf(o.Property("tcUrl"));
    connect_.SwfUrl = TextOf(o.Property("swfUrl"));
    connect_.PageUrl = TextOf(o.Property("pageUrl"));
    connect_.ObjectEncoding = TextOf(o.Property("objectEncoding"));
  } else if (v[0].Text == "play" && v.size() >= 4 && v[3].Kind == Amf0Value::Type::String) {
    RtmpPlayInfo p;
    p.PlayPath = v[3].Text;
    if (v.size() >= 5 && v[4].Kind == Amf0Value::Type::Number)
      p.Live = v[4].Number == -1 || v[4].Number <= -1000;
    plays.push_back(std::move(p));
  }
}

void RtmpClientReader::Feed(std::string_view bytes, std::vector<RtmpPlayInfo>& plays) {
  if (state_ == State::Failed || state_ == State::Done) return;
  if (fed_ + bytes.size() > MaxClientBytes) {
    bytes = bytes.substr(0, MaxClientBytes - fed_);
    fed_ = MaxClientBytes;
  } else {
    fed_ += bytes.size();
  }
  if (state_ == State::Handshake) {
    if (handshake_left_ == HandshakeBytes && !bytes.empty() && uint8_t(bytes[0]) != 3) {
      Fail();
      return;
    }
    const size_t skip = std::min(handshake_left_, bytes.size());
    handshake_left_ -= skip;
    bytes.remove_prefix(skip);
    if (handshake_left_ > 0) return;
    state_ = State::Chunks;
  }
  buf_.append(bytes);
  for (;;) {
    if (current_ == nullptr) {
      if (!TakeHeader()) break;
    }
    ChunkStream& cs = *current_;
    const size_t take = std::min<size_t>(payload_left_, buf_.size() - pos_);
    if (cs.Keep) cs.Body.append(buf_, pos_, take);
    pos_ += take;
    payload_left_ -= static_cast<uint32_t>(take);
    cs.Received += static_cast<uint32_t>(take);
    if (payload_left_ > 0) break;  // wait for the rest of this chunk
    current_ = nullptr;
    if (cs.Received >= cs.Length) Complete(cs, plays);
    if (state_ == State::Failed) return;
  }
  // What is left is less than one chunk header.
  buf_.erase(0, pos_);
  pos_ = 0;
  if (fed_ >= MaxClientBytes) {
    state_ = State::Done;
    buf_.clear();
  }
}

}  // namespace tessquil
