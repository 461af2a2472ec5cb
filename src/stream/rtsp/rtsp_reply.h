#pragma once
// Readers of what an RTSP server sends over its TCP connection, bounded and without I/O:
// - TRtspReader collects one message (a reply, or a request of the server) whatever the reads
//   look like: the head up to the blank line (at most RtspHeadCap bytes), then the body by its
//   Content-Length (at most RtspBodyCap, or a lower cap of the reader's own). Every message starts afresh: a length is never carried
//   over to the next one.
// - NextRtspItem tells what begins at a position of the interleaved data phase: a "$" frame
//   (channel, 16-bit length, RTP header, payload), the start of a message, or neither.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t RtspHeadCap = 64 * 1024;
inline constexpr int64_t RtspBodyCap = 4 * 1024 * 1024;

struct TRtspMessage {
  bool IsReply = false;         // begins with "RTSP/1"; otherwise a request of the server
  int Status = 0;               // of a reply: the number in characters 10 to 12, 0 when none
  std::string StartLine;
  std::vector<std::string> Lines;  // header lines, without their CR LF
  std::string Body;
  int64_t ContentLength = 0;
  // The trimmed value of the first header line with this name (any case); empty when none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // True when a header line or the body holds the text (any case).
  bool Mentions(std::string_view text) const;
};

enum class TRtspRead { NeedMore, Message, Invalid };

class TRtspReader {
 public:
  // bodyCap: the largest Content-Length taken (at most RtspBodyCap).
  explicit TRtspReader(int64_t bodyCap = RtspBodyCap) : body_cap_(bodyCap < RtspBodyCap ? bodyCap : RtspBodyCap) {}
  // Takes bytes of the current message from data; used tells how many. Blank lines before a
  // message are taken and skipped; a "$" frame where a message would begin is not taken
  // (NeedMore with used short of len, Started() false). Message: the message is
  // complete (Message() holds it) and the bytes behind it are not taken. Invalid: a head longer
  // than the cap, a Content-Length that is no number or above the cap; nothing more is taken
  // until Reset.
  TRtspRead Feed(const uint8_t* data, size_t len, size_t& used);
  const TRtspMessage& Message() const { return msg_; }
  // Some bytes of a message are taken and it is not complete yet.
  bool Started() const { return stage_ == Stage::Head ? !head_.empty() : stage_ == Stage::Body; }
  void Reset();

 private:
  enum class Stage { Head, Body, Done, Bad };
  bool ParseHead();
  int64_t body_cap_;
  Stage stage_ = Stage::Head;
  std::string head_;
  int64_t remaining_ = 0;
  TRtspMessage msg_;
};

enum class TRtspItemKind { NeedMore, Frame, Message, Invalid };

struct TRtspItem {
  TRtspItemKind Kind = TRtspItemKind::NeedMore;
  size_t Size = 0;               // bytes of a frame (also with NeedMore once its head is there)
  uint8_t Channel = 0;
  uint32_t RtpTime = 0;          // RTP timestamp of a channel-0 frame
  // Where the ASF packet (82 00 00) begins, searched behind the RTP header; 0 when none.
  size_t PacketPos = 0;
};

// What begins at data[0]: NeedMore until the frame is whole (or the start is told apart).
TRtspItem NextRtspItem(const uint8_t* data, size_t len);
