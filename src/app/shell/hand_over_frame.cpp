/*
 * Packs messages into length-prefixed frames and takes them apart again. Feed collects bytes in
 * whatever pieces they arrive; Next is then called repeatedly until it stops returning Frame. Both
 * share buf_ and pos_, the start of the unread bytes, and a bad length ends decoding for good.
 */
#include "app/shell/hand_over_frame.h"

namespace {

void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The caller must have checked that the bytes are there. The uint8_t cast keeps bytes from 0x80 up
// from being sign-extended.
uint64_t GetLe(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
  return v;
}

constexpr uint32_t kWmCopyData = 0x004A;

}  // namespace

std::string EncodeHandOverFrame(uint32_t msg, int64_t wparam, int64_t lparam,
                                const std::string& payload) {
  std::string out;
  out.reserve(4 + HandOverHeaderSize + payload.size());
  // The length leaves out its own 4 bytes: payload "abc" gives N = 23 and a frame of 27 bytes.
  PutLe(out, uint64_t(HandOverHeaderSize + payload.size()), 4);
  PutLe(out, msg, 4);
  PutLe(out, uint64_t(wparam), 8);
  PutLe(out, uint64_t(lparam), 8);
  out += payload;
  return out;
}

// Next returns frames of any msg, so the receiver has to apply this check separately.
bool IsHandOverMessageAllowed(uint32_t msg) {
  switch (msg) {
    case kWmCopyData:
    case 0x401:  // WM_HANDOVERURL
    case 0x402:  // WM_HANDOVERSTRINGS
    case 0x411:  // WM_OPENADDDIALOG
    case 0x417:  // WM_OPENADDDIALOG2
    case 0x418:  // WM_TOGGLEMAINWIN
    case 0x41F:  // WM_SHOWABOUTWIN
    case 0x43C:  // WM_HANDOVERTEXT
      return true;
    default:
      return false;  // the program's own messages never come from outside
  }
}

void THandOverDecoder::Feed(const char* data, size_t size) {
  if (bad_) return;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(data, size);
}

THandOverDecoder::Status THandOverDecoder::Next(TMessage& out) {
  if (bad_) return Status::Bad;
  if (buf_.size() - pos_ < 4) return Status::NeedMore;
  uint64_t n = GetLe(buf_, pos_, 4);
  // Checked before waiting for the body, so a wrong length fails at once instead of gathering
  // bytes for it.
  if (n < HandOverHeaderSize || n > HandOverHeaderSize + HandOverMaxPayload) {
    bad_ = true;
    buf_.clear();
    pos_ = 0;
    return Status::Bad;
  }
  if (buf_.size() - pos_ - 4 < n) return Status::NeedMore;
  size_t body = pos_ + 4;
  out = TMessage{};
  out.Msg = uint32_t(GetLe(buf_, body, 4));
  out.WParam = int64_t(GetLe(buf_, body + 4, 8));
  out.LParam = int64_t(GetLe(buf_, body + 12, 8));
  out.Payload = buf_.substr(body + HandOverHeaderSize, size_t(n) - HandOverHeaderSize);
  pos_ = body + size_t(n);
  // Read bytes are dropped when nothing is left or past 64 KB, which spares moving the buffer
  // after every small frame.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return Status::Frame;
}
