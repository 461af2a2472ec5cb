#pragma once
// Addresses that reach the main window from outside the add-task dialog: WM_COPYDATA records
// of the capture library and other programs, hand-over messages, the clipboard and the
// pending list. Records arrive as payload bytes (never as pointers) and are length-checked
// before any field is read. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_records.h"
#include "platform/messages.h"
#include "tasks/pending_addresses.h"

constexpr uint32_t WM_HANDOVERURL = 0x401;         // payload: hand-over block
constexpr uint32_t WM_HANDOVERSTRINGS = 0x402;     // payload: hand-over block
constexpr uint32_t WM_SHOWDEBUGTEXT = 0x406;       // payload: text
constexpr uint32_t WM_SHOWNOTIFYWIN = 0x40E;
constexpr uint32_t WM_OPENADDDIALOG = 0x411;       // payload (optional): addresses, one a line
constexpr uint32_t WM_OPENADDDIALOG2 = 0x417;      // the same, zip preview on
// WParam of WM_OPENADDDIALOG(2) whose payload is a list file's absolute path (no zero byte;
// any other payload is ignored): the dialog reads that file as it reads the first start's
// (CmdLineListFile).
inline constexpr int64_t OpenAddDialogListFile = 1;
constexpr uint32_t WM_HANDOVERTEXT = 0x43C;        // payload: int32 + char[1000]
// Posted when the add-task dialog has closed: the next hand-over that waited for it opens.
// The program's own: the hand-over socket does not take it.
constexpr uint32_t WM_ADDDIALOGCLOSED = 0x4F0;
constexpr uint32_t WM_SHOWHANDOVERDEBUG = 0x82C;   // payload: hand-over block

// Sizes of the hand-over blocks (the capture records are in platform/capture_records.h).
inline constexpr size_t HandOverBlockSize = 1000;
inline constexpr size_t HandOverTextSize = 1004;

// Texts of WM_HANDOVERSTRINGS, read by the add-task dialog.
extern std::string IpcAddUrl;
extern std::string IpcAddMemo;

// A fixed-width text field: the bytes up to the first zero (at most width, cut at the end of
// data), blanks trimmed at both ends. Empty when the field starts past the data.
std::string ReadRecordText(std::string_view data, size_t offset, size_t width);
// A little-endian int32 at offset; 0 when it is not all inside the data.
int32_t ReadRecordInt32(std::string_view data, size_t offset);

// Code 107.
struct TCapturedHttpRequest {
  int32_t Port = 0;
  std::string Host, Path, ContentType, Referer;
  std::string Name;      // the reply's file name, read as sqtext::UndeclaredToUtf8 reads it
  std::string Location;  // the reply's redirect target (the record's spare text)
};
// False when the data is shorter than the record.
bool ParseCapturedHttpRequest(std::string_view data, TCapturedHttpRequest& out);
// Address of a captured request: reserved escapes of the host decoded, the path's escapes kept
// but those of "-", ".", "_" and "~", the port added unless it is 80 or the host already names
// it, and the video site's "range=...&" cut.
std::string CapturedHttpAddress(const TCapturedHttpRequest& r);

// Code 108.
struct TCapturedRtmpStream {
  uint8_t Live = 0;
  int32_t RecordFlag = 0;
  int32_t CaptureID = 0;
  std::string StreamUrl, PlayPath, SwfUrl, PageUrl, ObjectEncoding;
  // A safe base name read as sqtext::UndeclaredToUtf8 reads it (empty when nothing safe is left).
  std::string FileName;
};
bool ParseCapturedRtmpStream(std::string_view data, TCapturedRtmpStream& out);
// Stream address with "<playpath>", " <swfUrl>", " <pageUrl>" and " <objectEncoding>" parts.
std::string CapturedRtmpAddress(const TCapturedRtmpStream& r);

// What the main window does with a captured request or stream that passed the checks (new
// address, known scheme): the request becomes a task when the capture tables accept it (an
// "ICY" type makes an MP3-stream task with the user agent "WinampMPEG/5.0", any other a task
// with its referer); the stream becomes a task with its record flag, capture id, live byte and
// file name. Both go into DefaultCategoryTree at the head of the queue. True when added.
bool AddCapturedHttpTask(const TCapturedHttpRequest& r, const std::string& address);
bool AddCapturedRtmpTask(const TCapturedRtmpStream& r, const std::string& address);

// Code 200.
struct TRecordingStatus {
  int32_t Kind = 0;   // 2 finished, else a log line
  int32_t Level = 0;  // log kind of the line
  int32_t Task = 0;   // 1-based, 0 none
  std::string Text;
};
bool ParseRecordingStatus(std::string_view data, TRecordingStatus& out);
// What a status does to its task: only a capture recording (RecordFlag set) is marked 100 %;
// a line of a kind other than 0 is logged; a "stream not found/deleted" text marks the task
// live. Nothing for a task number outside the table. Takes DownTaskLock.
void ApplyRecordingStatus(const TRecordingStatus& s);

// Codes 109 and 300: one text up to its zero, trimmed.
std::string ParsePlainAddress(std::string_view data);
// Known scheme of a plain address (MMS, MMST, MMSU, HTTP, FTP, RTSP, PNM, RTMPT, RTMPE, RTMP).
bool IsPlainAddressScheme(const std::string& url);

// WM_HANDOVERURL, WM_HANDOVERSTRINGS, WM_SHOWHANDOVERDEBUG: address (char[500]) and referer
// (char[500]).
struct THandOverBlock {
  std::string Url, Referer;
};
bool ParseHandOverBlock(std::string_view data, THandOverBlock& out);

// The clipboard rule: at least 7 characters starting, in upper case, with HTTP://, FTP://,
// RTSP://, PNM://, MMS://, MMST:// or MMSU:// (leading blanks fail).
bool IsClipboardAddress(const std::string& text);

// The add-task dialog as the intake asks for it.
struct TAddDialogRequest {
  int32_t SourceMode = 0;   // 0 one address, 2 the pending list (or CmdLineListFile)
  bool ZipPreview = false;  // caption gets " (Zip Preview)"
  // Clipboard: PresetUrl is taken instead of the dialog reading the clipboard itself; when the
  // dialog already shows, only its preset fields change.
  bool Preset = false;
  std::string PresetUrl;
  // The addresses the dialog starts with (a copy of NotifyWinInfos, or the preset address).
  std::vector<NotifyWinInfo> Addresses;
};

struct TIntakeHooks {
  // Opens the add-task dialog (new-task mode, no custom request headers).
  std::function<void(const TAddDialogRequest&)> OpenAddTaskDialog;
  // Window actions.
  std::function<void()> ToggleMainWindow;
  std::function<void()> BringToFront;
  std::function<void()> ShowNotifyWin;
  std::function<void(const std::string& text)> ShowDebugText;
  // Capture hand-overs, already checked: a well-formed record, a new address of a known
  // scheme (a stream with a capture id needs no new address: the library records it), a task
  // number inside the table. Without a hook: AddCapturedHttpTask,
  // AddCapturedRtmpTask and ApplyRecordingStatus.
  std::function<void(const TCapturedHttpRequest&, const std::string& address)> CapturedHttp;
  std::function<void(const TCapturedRtmpStream&, const std::string& address)> CapturedRtmp;
  std::function<void(const TRecordingStatus&)> RecordingStatus;
  // True while the add-task dialog shows or its list add runs. Without a hook:
  // AddTaskDialogBusy.
  std::function<bool()> AddDialogBusy;
};

// The program's opener of the add-task dialog, and whether that dialog is busy (shown, or its
// list add running); used when the intake has no hook of its own.
extern std::function<void(const TAddDialogRequest&)> OpenAddTaskDialog;
extern std::function<bool()> AddTaskDialogBusy;

class TAddressIntake {
 public:
  explicit TAddressIntake(TIntakeHooks hooks = {}) : hooks_(std::move(hooks)) {}
  TIntakeHooks& Hooks() { return hooks_; }

  // Handles an intake message; false for any other.
  bool HandleMessage(const TMessage& m, int64_t& result);
  // The clipboard changed (hasText: it holds text). A text of several lines opens the dialog
  // on its list, one address a line.
  void ClipboardChanged(bool hasText, const std::string& text);
  // Codes 109 and 300: true when a task was added.
  bool AddPlainAddress(const std::string& text);
  // Hand-overs (addresses or a list file of WM_OPENADDDIALOG(2), WM_HANDOVERURL) that came
  // while the dialog was busy; each opens the dialog in turn once it has closed. One that opens
  // nothing (a refused path, a list file that reads empty, no address left, an address taken
  // without the dialog) lets the next one open at once.
  size_t WaitingHandOvers() const { return waiting_.size(); }

 private:
  bool Deliver(const TMessage& m, int64_t& result);
  bool DialogBusy() const;
  void OpenNextWaiting();
  void CopyData(int64_t code, const std::string& data);
  void OpenDialog(int32_t sourceMode, bool zipPreview);
  void Open(const TAddDialogRequest& req);

  TIntakeHooks hooks_;
  std::deque<TMessage> waiting_;
  bool opened_ = false;  // Open() ran since the last waiting hand-over was taken
};

// Payload of WM_OPENADDDIALOG with addresses (a second start's, another program's), and the
// addresses of a command-line argument or a copied text of several lines: one a line, the lines
// as ForEachAddressLine reads them; each is trimmed and empty ones are dropped, at most
// MaxHandedAddresses kept. A control byte inside a line (a TAB, DEL) stays in its address.
inline constexpr size_t MaxHandedAddresses = 10000;
std::string EncodeAddressList(const std::vector<std::string>& addresses);
std::vector<std::string> DecodeAddressList(std::string_view payload);
// True when the text holds a CR or an LF: it gives its addresses line by line.
bool HoldsLineBreak(std::string_view text);
