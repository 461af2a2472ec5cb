/*
 * Splits the bytes received from an MMS server into items and judges the replies. NextMmsItem
 * looks at the front of the buffer and tells commands from data packets; NextMmsStartStep builds
 * on it for the wait after the start command, and JudgeMmsReply takes one whole command together
 * with the phase the session is in. The last two functions recognise and measure an ASF header in
 * a payload. Nothing is consumed or stored here: the caller drops the handled bytes and keeps
 * phase and login round.
 */
#include "stream/wm/mms_messages.h"

#include "stream/wm/asf_bytes.h"
#include "stream/wm/mms_frames.h"

TMmsItem NextMmsItem(const uint8_t* p, size_t n) {
  TMmsItem item;
  // Eight bytes are enough for either test below; with fewer the untouched item is returned and
  // the caller has to read on.
  if (n < 8) return item;
  if (ReadLe32(p + 4) == MmsSignature) {
    if (n < 16) return item;
    // A data packet can carry the signature's bytes by chance, so the seal has to match too.
    // Without it the item is read as a packet, whose length would then be 0xB00B, 45067.
    if (ReadLe32(p + 12) == MmsSeal) {
      const uint32_t len = ReadLe32(p + 8);
      // Checked before Need is set, so a wild length cannot make the caller wait for gigabytes.
      if (len > MmsMaxCommandLength) {
        item.Kind = TMmsItemKind::Broken;
        return item;
      }
      // The length field counts from byte 16: a value of 32 means a command of 48 bytes.
      const size_t size = 16 + static_cast<size_t>(len);
      item.Need = size;
      if (n < size) return item;
      item.Kind = TMmsItemKind::Command;
      item.Size = size;
      // A short command is still split off whole; the fields it is too short for keep their
      // defaults. The result takes bytes 40 to 43, hence the 44 below.
      if (size > 36) item.Id = p[36];
      if (size > 38) item.Byte38 = p[38];
      if (size >= 44) {
        item.Result = ReadLe32(p + 40);
        item.HasResult = true;
      }
      return item;
    }
  }
  const uint16_t len = ReadLe16(p + 6);
  // The length includes its own 8-byte header. A smaller one would make the payload size wrap, and
  // 0 would never move the caller forward.
  if (len < 8) {
    item.Kind = TMmsItemKind::Broken;
    return item;
  }
  item.Need = len;
  if (n < len) return item;
  item.Kind = TMmsItemKind::Packet;
  item.Size = len;
  item.Location = ReadLe32(p);
  item.PayloadOffset = 8;
  item.PayloadSize = len - 8u;
  return item;
}

namespace {

// Compares every second byte, as the text is UTF-16LE, and ignores the high bytes. A word that
// runs past the end does not match: "NTLM" at 122 reads bytes 122, 124, 126 and 128.
bool LowBytesSpell(const uint8_t* p, size_t size, size_t at, const char* word) {
  for (size_t k = 0; word[k] != '\0'; ++k) {
    const size_t pos = at + 2 * k;
    if (pos >= size || p[pos] != static_cast<uint8_t>(word[k])) return false;
  }
  return true;
}

TMmsReplyOutcome Verdict(TMmsVerdict v, uint32_t result = 0) {
  TMmsReplyOutcome o;
  o.Verdict = v;
  o.Result = result;
  return o;
}

}  // namespace

TMmsReplyOutcome JudgeMmsReply(TMmsPhase phase, uint8_t authScheme, uint8_t authRound, const uint8_t* p,
                               size_t size) {
  // The id at 36 and the result at 40 to 43 are read without further checks, so MmsMinReplySize
  // must not be less than 44.
  if (size < MmsMinReplySize) return Verdict(TMmsVerdict::Ignore);
  const uint8_t id = p[36];
  const uint32_t result = ReadLe32(p + 40);
  if (phase == TMmsPhase::Reply01) {
    if (id != 0x01) return Verdict(TMmsVerdict::Ignore);
    if (result != 0) return Verdict(TMmsVerdict::Error, result);
    TMmsReplyOutcome o = Verdict(TMmsVerdict::Success);
    if (LowBytesSpell(p, size, 122, "NTLM"))
      o.AuthScheme = 2;
    else if (LowBytesSpell(p, size, 118, "BASIC"))
      o.AuthScheme = 1;
    return o;
  }
  if (phase == TMmsPhase::Reply18) {
    // The reply to 0x18 carries the id 0x15, not its own number.
    if (id != 0x15) return Verdict(TMmsVerdict::Ignore);
    return Verdict(result == 0 ? TMmsVerdict::Success : TMmsVerdict::Error, result);
  }
  if (phase == TMmsPhase::Reply02) {
    if (id == 0x02) return Verdict(result == 0 ? TMmsVerdict::Success : TMmsVerdict::Error, result);
    // An 0x03 is an error even when its result is 0.
    if (id == 0x03) return Verdict(TMmsVerdict::Error, result);
    return Verdict(TMmsVerdict::NoVerdict);
  }
  if (phase == TMmsPhase::Reply05) {
    if (id == 0x1A) {
      // Results 0 and 1 both ask for a login, which counts as success with AuthRequired set.
      if (result > 1) return Verdict(TMmsVerdict::Ignore);
      TMmsReplyOutcome o = Verdict(TMmsVerdict::Success);
      o.AuthRequired = true;
      return o;
    }
    if (id == 0x06) {
      if (result != 0) return Verdict(TMmsVerdict::Error, result);
      TMmsReplyOutcome o = Verdict(TMmsVerdict::Success);
      o.Broadcast = size > 63 && p[63] == 2;
      return o;
    }
    return Verdict(TMmsVerdict::Ignore);
  }
  if (phase == TMmsPhase::Reply1A) {
    if (authScheme == 1) {
      if (id != 0x06) return Verdict(TMmsVerdict::Ignore);
      // A refused login fails at once instead of waiting for the watchdog.
      return Verdict(result == 0 ? TMmsVerdict::Success : TMmsVerdict::Error, result);
    }
    // Round 1 is answered by another 0x1A with result 1, round 2 by 0x06 with result 0. Another
    // result gives NoVerdict here, where Basic gives Error.
    if (authScheme == 2 && authRound == 1) {
      if (id != 0x1A) return Verdict(TMmsVerdict::Ignore);
      return Verdict(result == 1 ? TMmsVerdict::Success : TMmsVerdict::NoVerdict, result);
    }
    if (authScheme == 2 && authRound == 2) {
      if (id != 0x06) return Verdict(TMmsVerdict::Ignore);
      return Verdict(result == 0 ? TMmsVerdict::Success : TMmsVerdict::NoVerdict, result);
    }
    return Verdict(TMmsVerdict::Ignore);
  }
  if (phase == TMmsPhase::Reply33) {
    if (id != 0x21) return Verdict(TMmsVerdict::Ignore);
    // The result is passed on but does not fail the step.
    return Verdict(TMmsVerdict::Success, result);
  }
  return Verdict(TMmsVerdict::Ignore);
}

TMmsStartStep NextMmsStartStep(const uint8_t* p, size_t n) {
  TMmsStartStep step;
  const TMmsItem item = NextMmsItem(p, n);
  switch (item.Kind) {
    case TMmsItemKind::NeedMore:
      return step;
    case TMmsItemKind::Broken:
      step.Kind = TMmsStartKind::Broken;
      return step;
    case TMmsItemKind::Packet:
      // Data before the 0x05 reply breaks the start; Size is still filled in.
      step.Kind = TMmsStartKind::Broken;
      step.Size = item.Size;
      return step;
    case TMmsItemKind::Command:
      break;
  }
  step.Size = item.Size;
  if (item.Size < MmsMinReplySize) {
    step.Kind = TMmsStartKind::Broken;
  } else if (item.Id == 0x21) {
    // 0x21 is the reply judged in phase Reply33; one that arrives this late is passed over.
    step.Kind = TMmsStartKind::Skip;
  } else if (item.Id == 0x1B) {
    step.Kind = TMmsStartKind::Ping;
  } else if (item.Id == 0x05) {
    step.Kind = TMmsStartKind::Reply;
    step.Result = item.Result;
  } else {
    step.Kind = TMmsStartKind::Broken;
  }
  return step;
}

// Compares the first 12 of the GUID's 16 bytes, so that many are enough to decide.
bool IsMmsHeaderBlockStart(const uint8_t* payload, size_t n) {
  if (n < 12) return false;
  for (size_t i = 0; i < 12; ++i)
    if (payload[i] != AsfHeaderObjectGuid[i]) return false;
  return true;
}

// Bytes 16 to 23 hold the header's size, hence at least 24 bytes. 0 means no usable header. The
// cap applies before 50 is added: a size of 5000 gives 5050, and the result can exceed the cap by
// up to 50.
uint64_t MmsHeaderBlockSize(const uint8_t* payload, size_t n, uint64_t cap) {
  if (n < 24 || !IsMmsHeaderBlockStart(payload, n)) return 0;
  const uint64_t size = ReadLe64(payload + 16);
  if (size < 30 || size > cap) return 0;
  return size + 50;
}
