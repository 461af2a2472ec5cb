/*
 * Moves a running offset through the packet head in field order, so each position follows from the
 * sizes of the fields before it.
 */
#include "stream/wm/asf_packet_layout.h"

TAsfPacketLayout AsfPacketLayoutOf(uint8_t lengthTypeFlags, uint8_t propertyFlags) {
  TAsfPacketLayout l;
  // The stream number is always one byte; the other types must be a byte, word or dword.
  if ((propertyFlags >> 6) != 1) return l;
  l.Multiple = (lengthTypeFlags & 0x01) != 0;
  int pos = 5;  // error-correction flags + 2 bytes, length-type flags, property flags
  l.PacketLengthSize = AsfFieldSize(lengthTypeFlags >> 5 & 3);
  if (l.PacketLengthSize > 0) l.PacketLengthPos = pos;
  pos += l.PacketLengthSize;
  l.SequenceSize = AsfFieldSize(lengthTypeFlags >> 1 & 3);
  if (l.SequenceSize > 0) l.SequencePos = pos;
  pos += l.SequenceSize;
  l.PaddingLengthSize = AsfFieldSize(lengthTypeFlags >> 3 & 3);
  if (l.PaddingLengthSize > 0) l.PaddingLengthPos = pos;
  pos += l.PaddingLengthSize;
  // For flags 0x48 the word packet length lies at 5 and the byte padding length at 7, so the send
  // time is at 8 and the first payload at 14.
  l.SendTimePos = pos;
  l.DurationPos = pos + 4;
  pos += 6;
  if (l.Multiple) l.PayloadFlagsPos = pos++;
  l.FirstPayloadPos = pos;
  l.StreamNoPos = pos++;
  l.ObjectNoSize = AsfFieldSize(propertyFlags >> 4 & 3);
  l.ObjectNoPos = pos;
  pos += l.ObjectNoSize;
  l.OffsetSize = AsfFieldSize(propertyFlags >> 2 & 3);
  l.OffsetPos = pos;
  pos += l.OffsetSize;
  l.ReplicatedLenSize = AsfFieldSize(propertyFlags & 3);
  l.ReplicatedLenPos = pos;
  pos += l.ReplicatedLenSize;
  l.PresTimePos = pos + 4;
  // The packet, sequence and padding length fields may be absent; a payload field of size 0 leaves
  // Valid false although the positions are filled in.
  l.Valid = l.ObjectNoSize > 0 && l.OffsetSize > 0 && l.ReplicatedLenSize > 0;
  return l;
}

bool IsRebasedLayout(uint8_t lengthTypeFlags) {
  switch (lengthTypeFlags) {
    case 0x01: case 0x09: case 0x11: case 0x40: case 0x41: case 0x48: case 0x50: return true;
    default: return false;
  }
}
