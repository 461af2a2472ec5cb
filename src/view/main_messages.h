#pragma once
// Messages posted or sent to the main window, and the helpers that build their parameters.
#include <cstdint>

#include "platform/messages.h"

constexpr uint32_t WM_STARTQUEUEDTASKS = WM_USER + 0x03;  // 0x403, 0 / 0: run the queue pump
constexpr uint32_t WM_ALLTASKSDONE = WM_USER + 0x08;      // 0x408, 0 / 0: nothing runs or waits
constexpr uint32_t WM_STOPDOWNTHREAD = WM_USER + 0x0B;    // 0x40B, task / connection (0 = all)
constexpr uint32_t WM_STARTDOWNTHREAD = WM_USER + 0x0C;   // 0x40C, task / EncodeConnStart
constexpr uint32_t WM_SHOWSHUTDOWNWIN = WM_USER + 0x0F;   // 0x40F, 0 / 0: shut-down countdown
constexpr uint32_t WM_REFETCHPARENT = WM_USER + 0x29;     // 0x429, child task / 0
constexpr uint32_t WM_CONVERTTASKFILE = WM_USER + 0x38;   // 0x438, task / 0

// TVoskThread.StartMode.
namespace StartModeValues {
inline constexpr int32_t Fresh = 1;   // fresh start of the task (first connection)
inline constexpr int32_t Resume = 2;  // resume (first connection)
inline constexpr int32_t Extra = 3;   // further connection for a segment
}  // namespace StartModeValues

// LParam of WM_STARTDOWNTHREAD: connection * 10 + start mode. Connections 1-9 give the
// two-digit values 11..93; a connection of 10 and more simply carries more leading digits
// (connection 12, mode 3 is 123), so it must be read with DecodeConnStart, never digit by digit.
inline int64_t EncodeConnStart(int32_t conn, int32_t mode) {
  return static_cast<int64_t>(conn) * 10 + mode;
}
// False (conn and mode 0) unless the value holds a connection of at least 1 and a mode 1-3.
inline bool DecodeConnStart(int64_t lparam, int32_t& conn, int32_t& mode) {
  conn = 0;
  mode = 0;
  if (lparam < 11 || lparam / 10 > INT32_MAX) return false;
  int32_t c = static_cast<int32_t>(lparam / 10);
  int32_t m = static_cast<int32_t>(lparam % 10);
  if (m < StartModeValues::Fresh || m > StartModeValues::Extra) return false;
  conn = c;
  mode = m;
  return true;
}

// Asks the main window to stop one connection of a task (connNo 0: all of them) by posting
// WM_STOPDOWNTHREAD; nothing for a task number below 1. spareFlag and text are not used.
void PostStopConnection(int32_t taskNo, uint8_t spareFlag, int32_t connNo, const char* text = "");

// Messages of the worker threads, the task log and the merge thread.
constexpr uint32_t WM_STARTMERGE = WM_USER + 0x05;         // 0x405, merge mode (low byte) / -
constexpr uint32_t WM_SHOWMETAFILEURLS = WM_USER + 0x07;   // 0x407, 0 / 0: metafile URL window
constexpr uint32_t WM_QUITTHREADSOCKET = WM_USER + 0x21;   // 0x421, task / connection
constexpr uint32_t WM_BUILDQUICKTIMEFILE = WM_USER + 0x2A; // 0x42A, 0 / 0: work through QtBuildQueue
constexpr uint32_t WM_ADDTASKLOG = WM_USER + 0x26;         // 0x426, task / connection * 10 + kind
constexpr uint32_t WM_ADDTASKLOG2 = WM_USER + 0x27;        // 0x427, the same (no name of its own)
constexpr uint32_t WM_TASKLISTCHANGED = WM_USER + 0x28;    // 0x428, 0 / 0: ignored
// A connection thread has ended (task, thread slot): the main window joins it. Sent by no one
// outside the program.
constexpr uint32_t WM_VOSKTHREADENDED = WM_USER + 0x1F0;

// Queue the podcast subscriptions whose scheduled check is due. Sent by no one in the program.
constexpr uint32_t WM_STARTSCHEDULEDPODCASTS = WM_USER + 0x2D;  // 0x42D, - / -
// Station dialogs shown modally with the mode they hold (nothing in the program sends these).
constexpr uint32_t WM_SHOWLBGROUPWIN = WM_USER + 0x1D;  // 0x41D: the station group dialog
constexpr uint32_t WM_SHOWLBINFOWIN = WM_USER + 0x1E;   // 0x41E: the station properties dialog

// The capture: started and stopped by the main window, reported on by the capture library.
constexpr uint32_t WM_LIBRECORDSTATE = WM_USER + 0x3A;       // 0x43A, capture id / 7 processing, 2 finished
constexpr uint32_t WM_CANCELLIBRECORD = WM_USER + 0x3B;      // 0x43B, task / 0
constexpr uint32_t WM_STARTSNIFFER = WM_USER + 0x3D;         // 0x43D, 0 or 1 (a restart) / 0
constexpr uint32_t WM_PROCESSRECORDEDDATA = WM_USER + 0x3E;  // 0x43E, task / 0
constexpr uint32_t WM_STOPSNIFFER = WM_USER + 0x3F;          // 0x43F, 1 = start again afterwards / 0
// The capture thread has ended: WParam the library's answer (TessquilStart), payload its reason.
// Sent by no one outside the program.
constexpr uint32_t WM_CAPTUREENDED = WM_USER + 0x1F1;
