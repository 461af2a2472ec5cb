#pragma once
// The client side of an RTMP connection read up to its commands: the handshake is passed
// over, the chunk stream is joined into messages, and the AMF0 commands "connect" (tcUrl,
// swfUrl, pageUrl, objectEncoding, app) and "play" (the play path) are read. Incremental and
// bounded; no I/O.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessquil {

// One AMF0 value. Objects and ECMA arrays keep their properties in order (Keys beside Items);
// strict arrays keep their items.
struct Amf0Value {
  enum class Type : uint8_t { Number, Boolean, String, Object, Null, Undefined, Array, Date, Other };
  Type Kind = Type::Undefined;
  double Number = 0;
  bool Bool = false;
  std::string Text;
  std::vector<std::string> Keys;
  std::vector<Amf0Value> Items;

  // The first property of that name; nullptr when there is none (or this is no object).
  const Amf0Value* Property(std::string_view name) const;
};

inline constexpr int MaxAmf0Depth = 8;
inline constexpr size_t MaxAmf0Values = 4096;  // in one read, nested ones counted

// Reads one value from the front of data (moving it on). False, with data unchanged, when no
// whole value is there, it is nested too deep, or budget (values still allowed) runs out.
bool ReadAmf0Value(std::string_view& data, Amf0Value& out, size_t& budget, int depth = 0);
// The values of a command message, in order, up to the first that cannot be read.
std::vector<Amf0Value> ReadAmf0Values(std::string_view data, size_t maxValues = 16);

// A number as the text of a decorated address: integers without a fraction.
std::string Amf0NumberText(double v);

struct RtmpConnectInfo {
  bool Seen = false;
  std::string App, TcUrl, SwfUrl, PageUrl, ObjectEncoding;
};

struct RtmpPlayInfo {
  std::string PlayPath;
  bool Live = false;  // the start argument asked for a live stream (-1, or -1000 and below)
};

class RtmpClientReader {
 public:
  enum class State { Handshake, Chunks, Failed, Done };
  static constexpr size_t HandshakeBytes = 1 + 1536 + 1536;  // C0, C1, C2
  static constexpr size_t MaxCommandBytes = 64 * 1024;        // larger messages are passed over
  static constexpr size_t MaxChunkStreams = 64;
  static constexpr uint64_t MaxClientBytes = 1024 * 1024;     // read no further than this

  // The next bytes the client sent, in order. Each "play" found is appended to plays.
  void Feed(std::string_view bytes, std::vector<RtmpPlayInfo>& plays);
  State Status() const { return state_; }
  const RtmpConnectInfo& Connect() const { return connect_; }
  uint32_t ChunkSize() const { return chunk_size_; }

 private:
  struct ChunkStream {
    uint32_t Length = 0;
    uint8_t Type = 0;
    bool ExtendedTime = false;
    uint32_t Received = 0;  // bytes of the current message so far (0: none in progress)
    bool Keep = false;      // the message is a command or control kept whole
    std::string Body;
  };
  // Parses one chunk header at the front of buf_; false when more bytes are needed.
  bool TakeHeader();
  void Complete(ChunkStream& cs, std::vector<RtmpPlayInfo>& plays);
  void Fail() {
    state_ = State::Failed;
    buf_.clear();
    pos_ = 0;
  }

  State state_ = State::Handshake;
  uint64_t fed_ = 0;
  size_t handshake_left_ = HandshakeBytes;
  std::string buf_;  // bytes not read yet, from pos_
  size_t pos_ = 0;
  uint32_t chunk_size_ = 128;
  std::map<uint32_t, ChunkStream> streams_;
  ChunkStream* current_ = nullptr;  // the chunk whose payload is being read
  uint32_t payload_left_ = 0;
  RtmpConnectInfo connect_;
};

}  // namespace tessquil
