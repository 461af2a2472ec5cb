#pragma once
// Window-message values and the message record carried by our queues.
#include <cstdint>
#include <functional>
#include <string>

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
  uint32_t Msg = 0;
  int64_t WParam = 0;
  int64_t LParam = 0;
  std::string Payload;          // bytes that travel with the message (WM_COPYDATA and the like)
  std::function<void()> Call;   // set for Synchronize requests
};

// Result codes of MsgWaitForMultipleObjects as our waits report them.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
