/*
 * Feeds arbitrary bytes to the packet capture code and aborts when a result breaks a rule. The
 * watch hands its records to CheckRecord, which checks size and text endings before parsing each
 * one back. Once the frames run out, the pending requests and RTMP flows still held must be within
 * the watch's limits. The separate readers then get the same bytes directly, so input that forms
 * no usable frame still exercises them.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/shell/address_intake.h"
#include "makerlibs/tessquil/capture_watch.h"
#include "makerlibs/tessquil/http_heads.h"
#include "makerlibs/tessquil/packet_frames.h"
#include "makerlibs/tessquil/rtmp_commands.h"
#include "name_check.h"
#include "platform/capture_records.h"

// Input: a link-type selector byte, a piece-size byte, then frames, each as a 16-bit
// big-endian length and its bytes. The frames go through the capture's watch; the bytes after
// the two leading ones also go straight to the head, AMF0 and RTMP readers.
namespace {

constexpr int kLinkTypes[] = {tessquil::LinkType::Ethernet, tessquil::LinkType::LinuxSll2,
                              tessquil::LinkType::LinuxSll, tessquil::LinkType::Raw,
                              tessquil::LinkType::Null,     tessquil::LinkType::Ipv6};

// The zero byte must lie before Offset + Width: a field of width 4 at offset 10 needs it at 10 to
// 13. With none at all, find gives npos, which also fails the test.
void CheckFieldsEnded(const std::string& rec, std::initializer_list<RecordField> fields) {
  for (RecordField f : fields)
    if (rec.find('\0', f.Offset) >= f.Offset + f.Width) std::abort();
}

// Every record has its size and every text field ends inside its width.
void CheckRecord(int32_t code, const std::string& rec) {
  if (code == CopyDataCode::CapturedHttp) {
    if (rec.size() != CapturedHttpRecordSize) std::abort();
    CheckFieldsEnded(rec, {CapturedHttpField::Host, CapturedHttpField::Path, CapturedHttpField::ContentType,
                           CapturedHttpField::Referer, CapturedHttpField::Name, CapturedHttpField::Text});
    TCapturedHttpRequest h;
    if (!ParseCapturedHttpRequest(rec, h)) std::abort();
    (void)CapturedHttpAddress(h);
  } else if (code == CopyDataCode::CapturedRtmp) {
    if (rec.size() != CapturedRtmpRecordSize) std::abort();
    CheckFieldsEnded(rec, {CapturedRtmpField::StreamUrl, CapturedRtmpField::PlayPath, CapturedRtmpField::SwfUrl,
                           CapturedRtmpField::PageUrl, CapturedRtmpField::ObjectEncoding, CapturedRtmpField::FileName});
    TCapturedRtmpStream r;
    if (!ParseCapturedRtmpStream(rec, r)) std::abort();
    if (!IsKeepableName(r.FileName)) std::abort();
  } else {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const int link = kLinkTypes[data[0] % std::size(kLinkTypes)];
  // 1 to 64 (63 gives 64, 64 gives 1); a zero would keep the RTMP loop below from advancing.
  const size_t piece = size_t(data[1] % 64) + 1;
  const std::string_view rest = in.substr(2);

  tessquil::CaptureWatch watch(&CheckRecord);
  watch.SetIgnoredHosts("ignored.test\n");
  size_t pos = 0;
  double time = 0;
  while (pos + 2 <= rest.size()) {
    const size_t len = (size_t(uint8_t(rest[pos])) << 8) | uint8_t(rest[pos + 1]);
    pos += 2;
    // At the end of the input the frame may be shorter than its length: 256 announced with 10
    // bytes left gives a 10-byte frame, and Feed still gets 256.
    const std::string_view frame = rest.substr(pos, len);
    pos += frame.size();
    watch.Feed(link, time, frame, uint32_t(len));
    time += 0.5;
  }
  if (watch.PendingRequests() > tessquil::CaptureWatch::MaxPendingRequests ||
      watch.RtmpFlows() > tessquil::CaptureWatch::MaxRtmpFlows)
    std::abort();

  tessquil::HttpRequestHead req;
  (void)tessquil::ReadHttpRequestHead(rest, req);
  tessquil::HttpReplyHead reply;
  if (tessquil::ReadHttpReplyHead(rest, reply) && reply.FileName.find('/') != std::string::npos) std::abort();
  (void)tessquil::ReadAmf0Values(rest);

  tessquil::RtmpClientReader reader;
  std::vector<tessquil::RtmpPlayInfo> plays;
  // The client's RTMP handshake, version byte 3 and two blocks of 1,536 bytes, goes first so that
  // the input is read as what follows it.
  reader.Feed(std::string(1, '\x03') + std::string(3072, '\0'), plays);
  for (size_t at = 0; at < rest.size(); at += piece) reader.Feed(rest.substr(at, piece), plays);
  return 0;
}
