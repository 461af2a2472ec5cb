#pragma once
// One transfer over the RTMP library: connect, play, write the output file until the stream
// ends, fails or is stopped.
#include <cstdint>

#include "makerlibs/brenthaze/rtmp_request.h"
#include "makerlibs/brenthaze/transfer_table.h"

namespace brenthaze {

// Seconds a connect or a read may wait for the server.
inline constexpr int kServerTimeoutSeconds = 30;

// Runs the transfer on the calling thread, keeping st's figures current; returns a getrtmp
// result code (RtmpResult).
int32_t RunTransfer(const RtmpRequest& req, TransferState& st);

}  // namespace brenthaze
