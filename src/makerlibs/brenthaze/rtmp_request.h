#pragma once
// The arguments of one getrtmp call, checked and completed into what the transfer needs.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/lib_window.h"

namespace brenthaze {

// getrtmp's arguments as they come (texts may be null).
struct RtmpCallArgs {
  int32_t Guard = 0;
  int32_t Resume = 0;
  int32_t Live = 0;
  const char* Host = nullptr;  // IPv4 or IPv6 address text (no brackets)
  int32_t Port = 0;
  const char* Url = nullptr;   // scheme, host and the path up to the play path
  const char* Playpath = nullptr;
  const char* App = nullptr;   // empty: the path of Url
  const char* PageUrl = nullptr;
  const char* SwfUrl = nullptr;
  const char* ObjectEncoding = nullptr;
  const char* OutputPath = nullptr;
  int32_t ResumeStamp = 0;     // milliseconds, unsigned
};

enum class RtmpScheme { Rtmp, Rtmpt, Rtmpe };

struct RtmpRequest {
  RtmpScheme Scheme = RtmpScheme::Rtmp;
  std::string Host;
  int Port = 0;
  std::string TcUrl;
  std::string App;
  std::string Playpath;
  std::string PageUrl;
  std::string SwfUrl;
  std::optional<double> ObjectEncoding;  // sent only when given as a whole number
  bool Live = false;
  bool Resume = false;
  uint32_t ResumeStamp = 0;
  std::string OutputPath;
  // Where the transfer reports what the task's log should show (the empty handle: nowhere).
  LibWindowHandle Window = 0;
  int32_t Task = 0;
};

// Fills out from a; returns why the call is refused, empty when it is not.
std::string MakeRtmpRequest(const RtmpCallArgs& a, int32_t expectedGuard, RtmpRequest& out);

// The guard this library expects: the BRENTHAZE_GUARD setting of the environment when it holds
// a number, else the default agreed with the program.
int32_t ExpectedGuard();

}  // namespace brenthaze
