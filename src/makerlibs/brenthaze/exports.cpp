// The seven entry points of the RTMP recording library. Nothing may leave them as an exception.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "makerlibs/brenthaze/rtmp_request.h"
#include "makerlibs/brenthaze/rtmp_transfer.h"
#include "makerlibs/brenthaze/transfer_table.h"
#include "platform/maker_libraries.h"

#define BRENTHAZE_EXPORT extern "C" __attribute__((visibility("default")))

using brenthaze::FindTransfer;
using brenthaze::TransferFor;
using brenthaze::TransferState;

namespace {

// Pins a wide figure into what the exported int32_t can carry: -5 becomes 0 and 3000000000 becomes
// 2147483647, where a plain cast could come out negative.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Shared path of the figure getters. The shared_ptr holds the state for as long as read runs. A
// task without a state and an exception both give 0, so a caller cannot tell either from a figure
// that really is 0.
template <typename Read>
int32_t Figure(int32_t task, Read read) {
  try {
    const std::shared_ptr<TransferState> st = FindTransfer(task);
    return st ? Clamp32(read(*st)) : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

BRENTHAZE_EXPORT int32_t getrtmp(int32_t guard, LibWindowHandle window, int32_t task, int32_t resume,
                                 int32_t live, const char* host, int32_t port, const char* url,
                                 const char* playpath, const char* app, const char* page_url,
                                 const char* swf_url, const char* object_encoding,
                                 const char* output_path, int32_t resume_timestamp, int32_t reserved) {
  try {
    const brenthaze::RtmpCallArgs args{guard,   resume,  live,     host,           port,
                                       url,     playpath, app,     page_url,       swf_url,
                                       object_encoding, output_path, resume_timestamp};
    brenthaze::RtmpRequest req;
    // An empty result means the request was built; anything else refuses the call before the
    // task's state is looked up.
    if (!brenthaze::MakeRtmpRequest(args, brenthaze::ExpectedGuard(), req).empty()) return RtmpResult::Refused;
    req.Window = window;
    req.Task = task;
    const std::shared_ptr<TransferState> st = TransferFor(task);
    // Must stay ahead of the guard below: a call refused here has not begun a transfer, so it must
    // not run End() on the state either.
    if (!st->Begin()) return RtmpResult::Refused;
    // Runs End() on every way out once Begin() succeeded, including an exception from RunTransfer.
    // It is declared after st, so it is destroyed first, while the state it refers to is still
    // held.
    struct Ending {
      TransferState& st;
      ~Ending() { st.End(); }
    } ending{*st};
    return brenthaze::RunTransfer(req, *st);
  } catch (...) {
    // Whatever is thrown above, during setup or in the transfer, reaches the caller as this code.
    return RtmpResult::TryAgain;
  }
}

// A flag of 0 arms the task's state and any other value requests a stop. The result is 0 in both
// cases, and also when an exception was swallowed.
BRENTHAZE_EXPORT int32_t StopGetRtmpStream(LibWindowHandle window, int32_t task, int32_t flag) {
  try {
    const std::shared_ptr<TransferState> st = TransferFor(task);
    if (flag == 0) {
      st->Arm();
    } else {
      st->RequestStop();
    }
  } catch (...) {
  }
  return 0;
}

BRENTHAZE_EXPORT int32_t GetReceivedSize(LibWindowHandle window, int32_t task) {
  return Figure(task, [](const TransferState& st) { return st.Size.load(); });
}

BRENTHAZE_EXPORT int32_t GetReceivedTimestamp(LibWindowHandle window, int32_t task) {
  return Figure(task, [](const TransferState& st) { return st.Stamp.load(); });
}

BRENTHAZE_EXPORT int32_t GetPercent(LibWindowHandle window, int32_t task) {
  return Figure(task, [](const TransferState& st) { return int64_t(st.Percent.load()); });
}

// Goes through Figure as a number, then folds it to exactly 0 or 1; an unknown task reads as not
// receiving.
BRENTHAZE_EXPORT uint8_t GetRTMPRecvDataStatus(LibWindowHandle window, int32_t task) {
  return Figure(task, [](const TransferState& st) { return int64_t(st.Receiving.load()); }) != 0 ? 1 : 0;
}

BRENTHAZE_EXPORT int32_t GetTotalDuration(LibWindowHandle window, int32_t task) {
  return Figure(task, [](const TransferState& st) { return st.DurationMs.load(); });
}

// The program calls these through BrenthazeLibrary's pointers: the types must agree.
static_assert(std::is_same_v<decltype(&getrtmp), decltype(BrenthazeLibrary::getrtmp)>);
static_assert(std::is_same_v<decltype(&StopGetRtmpStream), decltype(BrenthazeLibrary::StopGetRtmpStream)>);
static_assert(std::is_same_v<decltype(&GetReceivedSize), decltype(BrenthazeLibrary::GetReceivedSize)>);
static_assert(std::is_same_v<decltype(&GetReceivedTimestamp), decltype(BrenthazeLibrary::GetReceivedTimestamp)>);
static_assert(std::is_same_v<decltype(&GetPercent), decltype(BrenthazeLibrary::GetPercent)>);
static_assert(std::is_same_v<decltype(&GetRTMPRecvDataStatus), decltype(BrenthazeLibrary::GetRTMPRecvDataStatus)>);
static_assert(std::is_same_v<decltype(&GetTotalDuration), decltype(BrenthazeLibrary::GetTotalDuration)>);
