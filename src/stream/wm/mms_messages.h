#pragma once
// Reading what an MMS server sends over TCP: command messages (the common header with the
// session signature and the seal "MMS ", the message length L at byte 8, the message id at 36,
// the result at 40) and data packets (location, incarnation, flags, the packet length P with its
// 8-byte head, then one ASF packet). Pure and bounded: each call looks at the bytes present and
// says what the next message is, whether more bytes are needed, or that the stream is broken.
//
// A command message is complete with its 16 + L bytes; L is capped at MmsMaxCommandLength. A data
// packet shorter than its head breaks the stream. Fields of a reply are read only when the reply
// holds them.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t MmsMaxCommandLength = 64 * 1024;
// A reply shorter than this is never taken as one.
inline constexpr size_t MmsMinReplySize = 48;

enum class TMmsItemKind {
  NeedMore,  // the next message is not complete in the bytes present
  Command,
  Packet,
  Broken,    // a command longer than the cap, or a packet shorter than its head
};

struct TMmsItem {
  TMmsItemKind Kind = TMmsItemKind::NeedMore;
  size_t Size = 0;        // bytes the message occupies
  size_t Need = 0;        // bytes it needs, once its head is there
  uint8_t Id = 0;         // command: byte 36 (0 when the message is too short to hold it)
  uint8_t Byte38 = 0;     // command: byte 38
  uint32_t Result = 0;    // command: bytes 40..43 (0 when too short)
  bool HasResult = false;
  uint32_t Location = 0;     // packet: bytes 0..3, the ASF data packet's number in the file
  size_t PayloadOffset = 0;  // packet: 8
  size_t PayloadSize = 0;    // packet: P - 8
};

// The message at p, with n bytes present from p.
TMmsItem NextMmsItem(const uint8_t* p, size_t n);

// ---- Replies to the set-up commands ----

enum class TMmsVerdict {
  Ignore,     // not the awaited reply: go on waiting
  Success,    // good reply: marked good, end the wait
  Error,      // failed result: its text, state 3, end the wait
  NoVerdict,  // end the wait without success
};

struct TMmsReplyOutcome {
  TMmsVerdict Verdict = TMmsVerdict::Ignore;
  uint32_t Result = 0;
  uint8_t AuthScheme = 0;    // 1 Basic, 2 NTLM named by the 0x01 reply; 0 unchanged
  bool AuthRequired = false; // the 0x05 command was answered with 0x1A
  bool Broadcast = false;    // the 0x06 reply marks a broadcast
};

// The phases of an MMS connection: the reply awaited to each command (by its number), the new
// header after a stream change, the wait for the next stream, the data.
enum class TMmsPhase : uint8_t {
  None,
  Reply01,
  Reply18,
  Reply02,
  Reply05,
  Reply1A,
  Reply15,
  Reply33,
  Reply07,
  NewHeader,
  NextStream,
  Data,
};

// Judges one complete command message (size bytes at p) in the phase of the awaited reply
// (01, 18, 02, 05, 1A, 33); authScheme and authRound are the connection's.
TMmsReplyOutcome JudgeMmsReply(TMmsPhase phase, uint8_t authScheme, uint8_t authRound, const uint8_t* p,
                               size_t size);

// Phase "07": 0x21 messages may precede the 0x05 reply; pings are answered.
enum class TMmsStartKind { NeedMore, Reply, Ping, Skip, Broken };
struct TMmsStartStep {
  TMmsStartKind Kind = TMmsStartKind::NeedMore;
  size_t Size = 0;
  uint32_t Result = 0;
};
TMmsStartStep NextMmsStartStep(const uint8_t* p, size_t n);

// True when the 12 bytes at p begin the ASF Header Object's identifier (a header block starts).
bool IsMmsHeaderBlockStart(const uint8_t* payload, size_t n);
// The header block's size announced by its first packet's payload (Header Object size + 50);
// 0 when the payload is too short or the size is out of range (below 80 or above cap).
uint64_t MmsHeaderBlockSize(const uint8_t* payload, size_t n, uint64_t cap);
