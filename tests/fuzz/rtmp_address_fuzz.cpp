#include <cstddef>
#include <cstdint>
#include <string>

#include "makerlibs/brenthaze/rtmp_request.h"
#include "platform/maker_libraries.h"
#include "tasks/rtmp_address.h"

// A task's source address, as a capture record or a user may give it, split by the program and
// then checked and completed by the RTMP library.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const TRtmpAddress a = SplitRtmpAddress(url);
  // Every part comes out of the address; decorations are cut off the URL part.
  for (const std::string* part : {&a.UrlPart, &a.Playpath, &a.App, &a.Host, &a.PageUrl, &a.SwfUrl, &a.ObjectEncoding})
    if (part->size() > url.size()) __builtin_trap();
  for (const char* tag : {"<objectEncoding>", "<pageUrl>", "<swfUrl>", "<playpath>"})
    if (a.UrlPart.find(tag) != std::string::npos) __builtin_trap();
  if (a.Host.find('/') != std::string::npos && url.find("<playpath>") != std::string::npos) __builtin_trap();

  brenthaze::RtmpCallArgs args;
  args.Guard = DefaultRtmpLibraryGuard;
  args.Host = "127.0.0.1";
  args.Port = a.Port;
  args.Url = a.UrlPart.c_str();
  args.Playpath = a.Playpath.c_str();
  args.App = a.App.c_str();
  args.PageUrl = a.PageUrl.c_str();
  args.SwfUrl = a.SwfUrl.c_str();
  args.ObjectEncoding = a.ObjectEncoding.c_str();
  args.OutputPath = "out.flv";
  brenthaze::RtmpRequest req;
  if (brenthaze::MakeRtmpRequest(args, DefaultRtmpLibraryGuard, req).empty()) {
    // The connection's texts come out of the URL part and its play path.
    if (a.UrlPart.find(req.TcUrl) == std::string::npos) __builtin_trap();
    if (req.Playpath.empty() || req.App.size() > a.UrlPart.size()) __builtin_trap();
  }
  return 0;
}
