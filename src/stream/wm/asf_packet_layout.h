#pragma once
// Where the fields of an ASF data packet lie, by its length-type flags (byte 3) and property
// flags (byte 4), for packets that begin with two bytes of error-correction data (82 00 00).
// Pure table code; the recorders, the live rebasing and the joins share it.
#include <cstdint>

// Property flags of the usual layout: one-byte stream number, media object number and
// replicated-data length, a 32-bit offset into the media object.
inline constexpr uint8_t AsfUsualPropertyFlags = 0x5D;
// First byte of a packet with two bytes of error-correction data.
inline constexpr uint8_t AsfErrorCorrectionByte = 0x82;

struct TAsfPacketLayout {
  bool Valid = false;          // the flags place every field below
  bool Multiple = false;       // several payloads, each with a length field
  int PacketLengthPos = -1;    // -1: the field is absent
  int PacketLengthSize = 0;
  int SequencePos = -1;
  int SequenceSize = 0;
  int PaddingLengthPos = -1;
  int PaddingLengthSize = 0;
  int SendTimePos = 0;         // 32-bit, ms
  int DurationPos = 0;         // 16-bit, ms
  int PayloadFlagsPos = -1;    // multiple payloads only
  int FirstPayloadPos = 0;
  // Fields of the first payload.
  int StreamNoPos = 0;
  int ObjectNoPos = 0;
  int ObjectNoSize = 0;
  int OffsetPos = 0;           // a compressed payload (r = 1) keeps its presentation time here
  int OffsetSize = 0;
  int ReplicatedLenPos = 0;    // r
  int ReplicatedLenSize = 0;
  // Presentation time of a payload whose replicated data holds it (r >= 8): behind the 32-bit
  // media object size.
  int PresTimePos = 0;
};

// Size in bytes of a field by its two-bit length type (0 absent, 1 byte, 2 word, 3 dword).
constexpr int AsfFieldSize(unsigned lengthType) { return lengthType == 3 ? 4 : static_cast<int>(lengthType & 3); }

TAsfPacketLayout AsfPacketLayoutOf(uint8_t lengthTypeFlags, uint8_t propertyFlags = AsfUsualPropertyFlags);

// The seven length-type flag values whose packets live rebasing rewrites: 0x01, 0x09, 0x11
// (several payloads; no, byte and word padding length), 0x40, 0x48, 0x50 (one payload, word
// packet length; no, byte and word padding length) and 0x41.
bool IsRebasedLayout(uint8_t lengthTypeFlags);
