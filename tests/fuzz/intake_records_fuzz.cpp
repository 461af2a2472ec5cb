#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/address_intake.h"
#include "name_check.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

// Every record reader and the address list of a second start (a list file's text), over the
// same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  TCapturedHttpRequest h;
  if (ParseCapturedHttpRequest(in, h)) (void)CapturedHttpAddress(h);
  TCapturedRtmpStream r;
  if (ParseCapturedRtmpStream(in, r)) {
    (void)CapturedRtmpAddress(r);
    if (!IsKeepableName(r.FileName)) __builtin_trap();
  }
  TRecordingStatus s;
  (void)ParseRecordingStatus(in, s);
  THandOverBlock b;
  (void)ParseHandOverBlock(in, b);
  (void)ParsePlainAddress(in);
  // A list file saved with a byte-order mark gives the addresses of the same file without one.
  const std::vector<std::string> list = DecodeAddressList(in);
  if (DecodeAddressList("\xEF\xBB\xBF" + std::string(sqtext::WithoutUtf8Bom(in))) != list) __builtin_trap();
  // Every address is one whole trimmed line (a TAB or DEL inside kept); a CR ends a line as an
  // LF does.
  if (list.size() > MaxHandedAddresses) __builtin_trap();
  for (const std::string& a : list)
    if (a.empty() || a.find_first_of("\r\n") != std::string::npos || sqtext::IsBlankOrControl(a.front()) ||
        sqtext::IsBlankOrControl(a.back()))
      __builtin_trap();
  // A list file's lines, empty ones kept, hold no line break.
  ForEachAddressLine(in, [](std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) __builtin_trap();
    return true;
  });
  std::string lf(in);
  for (char& c : lf)
    if (c == '\r') c = '\n';
  if (DecodeAddressList(lf) != list) __builtin_trap();
  for (size_t off : {size_t(0), size_t(3), size / 2, size})
    (void)ReadRecordText(in, off, 7), (void)ReadRecordInt32(in, off);
  return 0;
}
