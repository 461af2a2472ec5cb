#pragma once
// Frames of the local socket through which other programs (and a second start of this one)
// reach the running instance's main window: {msg, WParam, LParam, payload}.
//
// Layout, little-endian: u32 body length N, then the body of N bytes: u32 msg, i64 WParam,
// i64 LParam, payload (N - 20 bytes). N below 20 or above 20 + HandOverMaxPayload is an error
// that ends the connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/messages.h"

inline constexpr size_t HandOverHeaderSize = 20;
inline constexpr size_t HandOverMaxPayload = 256 * 1024;

std::string EncodeHandOverFrame(uint32_t msg, int64_t wparam, int64_t lparam,
                                const std::string& payload);

// Messages another program may hand over: WM_COPYDATA and the hand-over, add-dialog, toggle
// and about messages (0x401, 0x402, 0x411, 0x417, 0x418, 0x41F, 0x43C).
bool IsHandOverMessageAllowed(uint32_t msg);

class THandOverDecoder {
 public:
  enum class Status { NeedMore, Frame, Bad };
  // Appends received bytes. Returns Bad (and keeps failing) once the stream is not well formed.
  void Feed(const char* data, size_t size);
  // Takes the next whole frame when there is one.
  Status Next(TMessage& out);
  size_t Buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool bad_ = false;
};
