#pragma once
// Records of WM_COPYDATA that the capture library hands to the main window: little-endian
// int32 values and fixed-width 8-bit texts ending in a zero, at fixed offsets. The library
// writes them and the main window's intake reads them from this one table. Header only: the
// capture library's module includes it without linking the core.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t WM_COPYDATA = 0x004A;  // WParam: code; payload: the code's record

// WM_COPYDATA codes.
namespace CopyDataCode {
inline constexpr int64_t CapturedHttp = 107;
inline constexpr int64_t CapturedRtmp = 108;
inline constexpr int64_t PlainAddress = 109;
inline constexpr int64_t RecordingStatus = 200;
inline constexpr int64_t StatusText = 201;
inline constexpr int64_t PlainAddress2 = 300;
}  // namespace CopyDataCode

// WM_LIBRECORDSTATE: WParam the capture id, LParam the status.
namespace LibRecordState {
inline constexpr uint32_t Message = 0x43A;
inline constexpr int32_t Processing = 7;
inline constexpr int32_t Finished = 2;
inline constexpr int32_t Failed = 8;  // ended without a file: nothing recorded, or not written
}  // namespace LibRecordState

struct RecordField {
  size_t Offset;
  size_t Width;
};

// Code 107, a captured HTTP request.
inline constexpr size_t CapturedHttpRecordSize = 2912;
namespace CapturedHttpField {
inline constexpr size_t Port = 0;
inline constexpr RecordField Host{12, 300};
inline constexpr RecordField Path{312, 1300};
inline constexpr RecordField ContentType{1612, 200};
inline constexpr RecordField Referer{1812, 500};
inline constexpr RecordField Name{2312, 500};
inline constexpr RecordField Text{2812, 100};  // read, not used
}  // namespace CapturedHttpField

// Code 108, a captured RTMP stream.
inline constexpr size_t CapturedRtmpRecordSize = 3416;
namespace CapturedRtmpField {
inline constexpr size_t Live = 4;
inline constexpr size_t RecordFlag = 8;
inline constexpr size_t CaptureID = 12;
inline constexpr RecordField StreamUrl{16, 500};
inline constexpr RecordField Reserved{516, 500};  // read, not used
inline constexpr RecordField PlayPath{1016, 500};
inline constexpr RecordField SwfUrl{1516, 1000};
inline constexpr RecordField PageUrl{2516, 500};
inline constexpr RecordField ObjectEncoding{3016, 300};
inline constexpr RecordField FileName{3316, 100};
}  // namespace CapturedRtmpField

// Code 200, a recording's status.
inline constexpr size_t RecordingStatusRecordSize = 316;
namespace RecordingStatusField {
inline constexpr size_t Kind = 0;
inline constexpr size_t Level = 4;
inline constexpr size_t Task = 8;
inline constexpr RecordField Text{16, 300};
}  // namespace RecordingStatusField

// Writes text with its terminating zero into the field of rec (already of the record's size).
// False, and nothing written, when text and zero do not fit in the field or the record, or
// text holds a zero of its own.
inline bool PutRecordText(std::string& rec, RecordField f, std::string_view text) {
  if (f.Offset > rec.size() || f.Width > rec.size() - f.Offset) return false;
  if (text.size() >= f.Width || text.find('\0') != std::string_view::npos) return false;
  rec.replace(f.Offset, text.size(), text.data(), text.size());
  rec[f.Offset + text.size()] = '\0';
  return true;
}

// Writes a little-endian int32 at offset; false when it does not fit.
inline bool PutRecordInt32(std::string& rec, size_t offset, int32_t value) {
  if (offset > rec.size() || rec.size() - offset < 4) return false;
  const uint32_t v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) rec[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return true;
}
