/*
 * Turns messages and clipboard text from outside into download tasks or into an opening of the
 * add-task dialog. HandleMessage is the entry: hand-overs that bring data for the dialog pass
 * through waiting_, and Deliver does the work of a message, sending WM_COPYDATA records on to
 * CopyData. There a record is length-checked, parsed, made into an address and compared with the
 * known tasks before a hook or the built-in add takes it. Dialog requests meet in Open, whose
 * opened_ flag tells OpenNextWaiting when to stop. The queue moves on only when WM_ADDDIALOGCLOSED
 * or another hand-over arrives.
 */
#include "app/shell/address_intake.h"

#include <mutex>

#include "actions/add_task.h"
#include "engine/task_log.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "stations/capture_tables.h"
#include "stations/captured_urls.h"
#include "tasks/options.h"
#include "tasks/outside_sites.h"
#include "tasks/safe_base_name.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "app/shell/main_window_globals.h"

std::function<void(const TAddDialogRequest&)> OpenAddTaskDialog;
std::function<bool()> AddTaskDialogBusy;
std::string IpcAddUrl;
std::string IpcAddMemo;

using sqtext::LowerCase;
using sqtext::StartsWithNoCase;
using sqtext::Trim;

std::string ReadRecordText(std::string_view data, size_t offset, size_t width) {
  // substr throws for an offset past the end, so this test has to come first; a width that reaches
  // past the end is merely clamped.
  if (offset >= data.size()) return {};
  std::string_view field = data.substr(offset, width);
  size_t zero = field.find('\0');
  if (zero != std::string_view::npos) field = field.substr(0, zero);
  return Trim(field);
}

namespace {
std::string ReadRecordField(std::string_view data, RecordField f) {
  return ReadRecordText(data, f.Offset, f.Width);
}
}  // namespace

int32_t ReadRecordInt32(std::string_view data, size_t offset) {
  // Subtracting after the first test keeps the check from wrapping, which offset + 4 could do for
  // a huge offset.
  if (offset > data.size() || data.size() - offset < 4) return 0;
  uint32_t v = 0;
  // Built byte by byte, so the host's byte order and alignment do not matter. The cast to uint8_t
  // stops a negative char from spreading its sign into the higher bytes. Bytes 50 00 00 00 (hex)
  // give 80.
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(data[offset + size_t(i)])) << (8 * i);
  return static_cast<int32_t>(v);
}

bool ParseCapturedHttpRequest(std::string_view data, TCapturedHttpRequest& out) {
  if (data.size() < CapturedHttpRecordSize) return false;
  // Cleared only after the length check: a record that is too short leaves out as it was.
  out = {};
  namespace F = CapturedHttpField;
  out.Port = ReadRecordInt32(data, F::Port);
  out.Host = ReadRecordField(data, F::Host);
  out.Path = ReadRecordField(data, F::Path);
  out.ContentType = ReadRecordField(data, F::ContentType);
  out.Referer = ReadRecordField(data, F::Referer);
  // The reply's file name declares no character set.
  out.Name = sqtext::UndeclaredToUtf8(ReadRecordField(data, F::Name));
  out.Location = ReadRecordField(data, F::Text);
  return true;
}

std::string CapturedHttpAddress(const TCapturedHttpRequest& r) {
  const std::string host = UnescapeUrlReserved(r.Host);
  // The path keeps the escapes the request was sent with: a decoded "%3F" or "%2F" would ask
  // for another object.
  const std::string path = UnescapeUrlUnreserved(r.Path);
  std::string url;
  const std::string port = std::to_string(r.Port);
  if (r.Port == 80 || host.find(":" + port) != std::string::npos)
    url = "http://" + host + path;
  else
    url = "http://" + host + ":" + port + path;
  if (!VideoSiteHost.empty() && url.find(VideoSiteHost + "/") != std::string::npos) {
    size_t at = url.find("range=");
    if (at != std::string::npos) {
      // The cut takes the '&' along, so "?range=0-99&id=5" becomes "?id=5". A range at the very
      // end has no '&' after it and stays.
      size_t amp = url.find('&', at);
      if (amp != std::string::npos) url.erase(at, amp - at + 1);
    }
  }
  return url;
}

bool ParseCapturedRtmpStream(std::string_view data, TCapturedRtmpStream& out) {
  if (data.size() < CapturedRtmpRecordSize) return false;
  out = {};
  namespace F = CapturedRtmpField;
  // Only the low byte of the 32-bit field counts: 0x101 reads as 1.
  out.Live = uint8_t(ReadRecordInt32(data, F::Live) & 0xFF);
  out.RecordFlag = ReadRecordInt32(data, F::RecordFlag);
  out.CaptureID = ReadRecordInt32(data, F::CaptureID);
  out.StreamUrl = ReadRecordField(data, F::StreamUrl);
  out.PlayPath = ReadRecordField(data, F::PlayPath);
  out.SwfUrl = ReadRecordField(data, F::SwfUrl);
  out.PageUrl = ReadRecordField(data, F::PageUrl);
  out.ObjectEncoding = ReadRecordField(data, F::ObjectEncoding);
  // Read as the address's own name rules read it: UTF-8 as it stands, other bytes as
  // Windows-1252.
  out.FileName = SafeBaseName(sqtext::UndeclaredToUtf8(ReadRecordField(data, F::FileName)));
  return true;
}

bool AddCapturedHttpTask(const TCapturedHttpRequest& r, const std::string& address) {
  // CopyData judges the same request for its capture row, where anything but NotWanted is enough;
  // a task needs Accepted, so the judgement is made again here.
  if (JudgeCapturedRequest(address, r.ContentType, UnescapeUrlReserved(r.Name)) != CaptureJudgement::Accepted)
    return false;
  TAddTaskRequest req{.Url = address, .Category = DefaultCategoryTree.Get(), .QueuePos = 1, .StartNow = true};
  if (r.ContentType == "ICY") req.UserAgent = "WinampMPEG/5.0";  // an MP3 stream (the add's kind)
  else req.Referer = r.Referer;
  return AddDownTask(req);
}

bool AddCapturedRtmpTask(const TCapturedRtmpStream& r, const std::string& address) {
  return AddDownTask({.RecordFlag = r.RecordFlag,
                      .CaptureID = r.CaptureID,
                      .IsLive = r.Live,
                      .Url = address,
                      .Category = DefaultCategoryTree.Get(),
                      .QueuePos = 1,
                      .StartNow = true,
                      .FileName = r.FileName});
}

std::string CapturedRtmpAddress(const TCapturedRtmpStream& r) {
  // The markers are written even when their value is empty, so the address has the same four parts
  // in the same order for each stream. The trim touches only the two ends.
  return Trim(r.StreamUrl + "<playpath>" + r.PlayPath + " <swfUrl>" + r.SwfUrl + " <pageUrl>" +
              r.PageUrl + " <objectEncoding>" + r.ObjectEncoding);
}

bool ParseRecordingStatus(std::string_view data, TRecordingStatus& out) {
  if (data.size() < RecordingStatusRecordSize) return false;
  out = {};
  namespace F = RecordingStatusField;
  out.Kind = ReadRecordInt32(data, F::Kind);
  out.Level = ReadRecordInt32(data, F::Level);
  out.Task = ReadRecordInt32(data, F::Task);
  out.Text = ReadRecordField(data, F::Text);
  return true;
}

void ApplyRecordingStatus(const TRecordingStatus& s) {
  if (s.Task < 1) return;
  // Taken before the lookup and held until the return, because t is read and changed below.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAtLocked(s.Task);
  if (t == nullptr) return;
  // A finished report ends here: its text is neither logged nor searched for the stream errors.
  if (s.Kind == 2) {
    if (t->ReadStream().RecordFlag != 0) t->Percent = 100;
    return;
  }
  // The record counts tasks from 1 while the log call gets one less, so task 1 is logged as 0.
  if (s.Kind != 0) EmitTaskLogLine(s.Task - 1, 0, s.Level, s.Text);
  // Kind 0 reaches this test too, so a text that was not logged can still set IsLive.
  if (s.Text.find("NetStream.Play.StreamNotFound") != std::string::npos ||
      s.Text.find("NetStream.Play.StreamDeleted") != std::string::npos)
    t->Stream().IsLive = 1;
}

std::string ParsePlainAddress(std::string_view data) {
  return ReadRecordText(data, 0, data.size());
}

bool IsPlainAddressScheme(const std::string& url) {
  // Wider than the clipboard's list by the three RTMP forms, which IsClipboardAddress does not
  // accept.
  for (const char* s : {"MMS://", "MMST://", "MMSU://", "HTTP://", "FTP://", "RTSP://", "PNM://",
                        "RTMPT://", "RTMPE://", "RTMP://"})
    if (StartsWithNoCase(url, s)) return true;
  return false;
}

bool ParseHandOverBlock(std::string_view data, THandOverBlock& out) {
  // The block is two fixed halves of 500 bytes, so one length check covers both reads. A longer
  // payload is accepted and its rest ignored.
  if (data.size() < HandOverBlockSize) return false;
  out.Url = ReadRecordText(data, 0, 500);
  out.Referer = ReadRecordText(data, 500, 500);
  return true;
}

bool IsClipboardAddress(const std::string& text) {
  if (text.size() < 7) return false;
  for (const char* s : {"HTTP://", "FTP://", "RTSP://", "PNM://", "MMS://", "MMST://", "MMSU://"})
    if (StartsWithNoCase(text, s)) return true;
  return false;
}

std::string EncodeAddressList(const std::vector<std::string>& addresses) {
  std::string out;
  // Each address ends in a line feed, the last one included. An address must not hold a line break
  // itself, or DecodeAddressList would read it back as two.
  for (const std::string& a : addresses) out += a + "\n";
  return out;
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::vector<std::string> DecodeAddressList(std::string_view text) {
  std::vector<std::string> out;
  ForEachAddressLine(text, [&](std::string_view line) {
    // A TAB or DEL inside is the address's own: each family escapes or refuses it as it sends.
    std::string address = Trim(line);
    if (!address.empty()) out.push_back(std::move(address));
    // The return value tells the line reader whether to go on. It turns false once address 10000
    // is stored, which bounds the work for a huge payload; blank lines do not count towards the
    // limit.
    return out.size() < MaxHandedAddresses;
  });
  return out;
}

bool TAddressIntake::AddPlainAddress(const std::string& text) {
  const std::string url = Trim(text);
  // Both tests see the trimmed text, so blanks around an address can hide neither its scheme nor
  // an existing task.
  if (!IsPlainAddressScheme(url) || FindTaskByUrl(url) > 0) return false;
  return AddDownTask({.Url = url, .Category = DefaultCategoryTree.Get(), .QueuePos = 1, .StartNow = true});
}

// A refused record is dropped silently: Deliver answers WM_COPYDATA with 1 whatever happens here.
void TAddressIntake::CopyData(int64_t code, const std::string& data) {
  switch (code) {
    case CopyDataCode::CapturedHttp: {
      TCapturedHttpRequest r;
      if (!ParseCapturedHttpRequest(data, r)) return;
      const std::string url = CapturedHttpAddress(r);
      // A wanted request is listed on the capture page, task or not.
      if (JudgeCapturedRequest(url, r.ContentType, UnescapeUrlReserved(r.Name)) != CaptureJudgement::NotWanted)
        AddCapturedUrlRow({.Url = url, .ContentType = r.ContentType, .Referer = r.Referer, .Location = r.Location});
      if (FindTaskByUrl(url) > 0) return;
      if (hooks_.CapturedHttp) hooks_.CapturedHttp(r, url);
      else AddCapturedHttpTask(r, url);
      return;
    }
    case CopyDataCode::CapturedRtmp: {
      TCapturedRtmpStream r;
      if (!ParseCapturedRtmpStream(data, r)) return;
      const std::string url = CapturedRtmpAddress(r);
      // An address without a known protocol stops before the capture row is added, so it leaves no
      // trace on that page.
      if (GetUrlProtocolKind(url) == -1) return;
      AddCapturedUrlRow({.Url = url, .ContentType = "rtmp", .Referer = r.PageUrl});
      // A stream the library records already is always a task of its own: only that task
      // takes the recording's reports. The address lookup also matches another host's stream
      // with the same path, or an earlier task of the same stream.
      const bool recording = r.RecordFlag != 0 && r.CaptureID > 0;
      if (!recording && FindTaskByUrl(url) > 0) return;
      if (hooks_.CapturedRtmp) hooks_.CapturedRtmp(r, url);
      else AddCapturedRtmpTask(r, url);
      return;
    }
    case CopyDataCode::RecordingStatus: {
      TRecordingStatus s;
      if (!ParseRecordingStatus(data, s)) return;
      // Keeps numbers outside the table away from the hook. ApplyRecordingStatus does not rely on
      // this test: it looks the task up again under the lock.
      if (s.Task < 1 || s.Task > DownTaskQuan) return;
      if (hooks_.RecordingStatus) hooks_.RecordingStatus(s);
      else ApplyRecordingStatus(s);
      return;
    }
    case CopyDataCode::PlainAddress:
    case CopyDataCode::PlainAddress2:
      AddPlainAddress(ParsePlainAddress(data));
      return;
    default:
      return;  // 201 and unknown codes: ignored
  }
}

void TAddressIntake::OpenDialog(int32_t sourceMode, bool zipPreview) {
  TAddDialogRequest req;
  req.SourceMode = sourceMode;
  req.ZipPreview = zipPreview;
  // Pending addresses count from 1, and a missing one is skipped. The request gets copies, so
  // later changes to the pending list do not reach it.
  for (int32_t i = 1; i <= NotifyWinInfoQuan; ++i)
    if (const NotifyWinInfo* p = PendingAddress(i)) req.Addresses.push_back(*p);
  Open(req);
}

void TAddressIntake::Open(const TAddDialogRequest& req) {
  // Set even when neither opener exists, so OpenNextWaiting stops after such a request as well.
  opened_ = true;
  if (hooks_.OpenAddTaskDialog) hooks_.OpenAddTaskDialog(req);
  else if (OpenAddTaskDialog) OpenAddTaskDialog(req);
}

bool TAddressIntake::DialogBusy() const {
  if (hooks_.AddDialogBusy) return hooks_.AddDialogBusy();
  // With neither a hook nor the program's function the dialog counts as free.
  return AddTaskDialogBusy && AddTaskDialogBusy();
}

void TAddressIntake::OpenNextWaiting() {
  // One that opens nothing (refused, empty, or taken without the dialog) has no close to wait
  // for: the next one is taken at once.
  while (!waiting_.empty() && !DialogBusy()) {
    // Taken off the queue before the delivery, so a call that comes back here from a hook cannot
    // deliver the same message twice.
    const TMessage m = std::move(waiting_.front());
    waiting_.pop_front();
    // Cleared for each message, as a value still false after Deliver is what sends the loop on.
    // With three waiting and the first naming an empty list file, the second opens the dialog and
    // the third stays queued.
    opened_ = false;
    // The sender got its answer when the message was queued, so this result is dropped.
    int64_t result = 0;
    Deliver(m, result);
    if (opened_) return;
  }
}

bool TAddressIntake::HandleMessage(const TMessage& m, int64_t& result) {
  // The answer stays 0 for all messages but WM_COPYDATA, for which Deliver sets 1.
  result = 0;
  switch (m.Msg) {
    case WM_ADDDIALOGCLOSED:
      OpenNextWaiting();
      return true;
    case WM_HANDOVERURL:
    case WM_OPENADDDIALOG:
    case WM_OPENADDDIALOG2: {
      // A hand-over never touches a busy dialog: it waits, in order, and opens the dialog once
      // the shown one has closed. A bare request names only the pending list, which while the
      // dialog is busy is the shown dialog's own: it is dropped then.
      const bool own = m.Msg == WM_HANDOVERURL || m.WParam == OpenAddDialogListFile || !m.Payload.empty();
      if (!own) return DialogBusy() ? true : Deliver(m, result);
      // Queued even when the dialog is free, so a new hand-over cannot overtake older ones. With
      // nothing ahead of it, the call below delivers it at once.
      waiting_.push_back(m);
      OpenNextWaiting();
      return true;
    }
    default:
      return Deliver(m, result);
  }
}

// True means that the message is one of the intake's, not that it had an effect: a payload that is
// too short also returns true.
bool TAddressIntake::Deliver(const TMessage& m, int64_t& result) {
  switch (m.Msg) {
    case WM_COPYDATA:
      CopyData(m.WParam, m.Payload);
      result = 1;
      return true;
    case WM_HANDOVERURL: {
      THandOverBlock b;
      if (!ParseHandOverBlock(m.Payload, b)) return true;
      if (hooks_.ToggleMainWindow) hooks_.ToggleMainWindow();
      if (!ConfirmWhenDropURL) {
        const std::string low = LowerCase(b.Url);
        for (const char* s : {"rtsp://", "pnm://", "mms://", "mmst://", "mmsu://", "ftp://", "http://"})
          if (low.rfind(s, 0) == 0) return true;
      }
      SetSinglePendingAddress(b.Url, b.Referer);
      OpenDialog(0, false);
      return true;
    }
    case WM_HANDOVERSTRINGS: {
      THandOverBlock b;
      if (!ParseHandOverBlock(m.Payload, b)) return true;
      // These messages do not pass through waiting_, so the two texts are replaced even while the
      // dialog is busy.
      IpcAddUrl = b.Url;
      IpcAddMemo = b.Referer;
      return true;
    }
    case WM_HANDOVERTEXT:
      return true;  // read and ignored
    case WM_OPENADDDIALOG:
    case WM_OPENADDDIALOG2: {
      if (m.WParam == OpenAddDialogListFile) {
        // A second start's list file: it replaces the pending list, and the dialog reads it as
        // it reads the first start's.
        const std::string& path = m.Payload;
        // A relative path would depend on the working directory, which the sender need not share,
        // and a zero byte would end the path early in a C file call.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return true;
        // Tested before anything is cleared, so an empty list file leaves the pending list as it
        // was.
        if (ListFileReadsEmpty(path)) return true;
        NotifyWinInfos.clear();
        // OpenDialog copies entries up to this count, so it has to drop together with the list.
        NotifyWinInfoQuan = 0;
        CmdLineListFile = path;
        if (hooks_.BringToFront) hooks_.BringToFront();
      } else if (!m.Payload.empty()) {
        // Addresses of a second start: they replace the pending list.
        const std::vector<std::string> list = DecodeAddressList(m.Payload);
        if (list.empty()) return true;
        SetPendingAddresses(list);
        // The two sources exclude each other: new addresses clear the file name, just as a list
        // file clears the addresses.
        CmdLineListFile.clear();
        if (hooks_.BringToFront) hooks_.BringToFront();
      } else if (!CmdLineListFile.empty() && ListFileReadsEmpty(CmdLineListFile)) {
        // The first start's list file, which holds no address either.
        CmdLineListFile.clear();
        return true;
      }
      // A bare request gets here with the pending list or CmdLineListFile unchanged; the other two
      // forms have replaced them above.
      OpenDialog(2, m.Msg == WM_OPENADDDIALOG2);
      return true;
    }
    case WM_SHOWNOTIFYWIN:
      if (NeedDispNotify != 0 && hooks_.ShowNotifyWin) hooks_.ShowNotifyWin();
      return true;
    case WM_SHOWDEBUGTEXT:
    case WM_SHOWHANDOVERDEBUG: {
      // Only the bytes that came with the message are shown; nothing is read at an address.
      std::string text;
      if (m.Msg == WM_SHOWHANDOVERDEBUG) {
        THandOverBlock b;
        if (!ParseHandOverBlock(m.Payload, b)) return true;
        text = b.Url + "\n" + b.Referer;
      } else {
        text = ReadRecordText(m.Payload, 0, 4096);
        // The size is taken before the append and after the cut and trim: "abc " shows "abc" and
        // then 3.
        text += "\n" + std::to_string(text.size());
      }
      if (hooks_.ShowDebugText) hooks_.ShowDebugText(text);
      return true;
    }
    default:
      return false;
  }
}

void TAddressIntake::ClipboardChanged(bool hasText, const std::string& text) {
  // A clipboard text neither waits in waiting_ nor asks DialogBusy; once past these conditions and
  // the scheme test it goes straight to Open.
  if (!ClipWatchReady || OpenWaitingWindowQuan > 0 || MonitorClip != 1 || !hasText) return;
  // Sees the raw text, so a leading blank or line break ends it here. Only the start is tested:
  // later lines are taken whatever their scheme.
  if (!IsClipboardAddress(text)) return;
  // A text of several lines gives one address a line: the dialog opens on their list.
  const std::vector<std::string> lines =
      HoldsLineBreak(text) ? DecodeAddressList(text) : std::vector<std::string>{Trim(text)};
  if (lines.empty()) return;
  if (hooks_.BringToFront) hooks_.BringToFront();
  TAddDialogRequest req;
  if (lines.size() > 1) {
    req.SourceMode = 2;
    for (const std::string& line : lines) req.Addresses.push_back({line, ""});
  } else {
    req.SourceMode = 0;
    req.Preset = true;
    req.PresetUrl = lines.front();
    req.Addresses.push_back({req.PresetUrl, ""});
  }
  Open(req);
}
