/*
 * Downloads over FTP, one session object per connection. A session logs in, lists the address when
 * the size is unknown, plans the byte ranges on a first start or resume, and writes its own range
 * into a temp file the task's connections share; a folder's entries become queued child tasks
 * instead. The client's events feed back while a command runs: FtpStep tells them which command it
 * is, and they set the size, the reconnect flag or the abort. The last connection to end settles
 * the task, and a session still logged in may then carry on with a waiting task of the same server
 * and login.
 */
#include "engine/ftp_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "engine/ftp_listing.h"
#include "engine/ftp_progress.h"
#include "engine/run_address.h"
#include "engine/segment_planning.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/ftp_client.h"
#include "platform/number_text.h"
#include "platform/path_policy.h"
#include "platform/system_paths.h"
#include "stations/station_table.h"
#include "tasks/active_conn_keys.h"
#include "tasks/app_folders.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/system_helpers.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

using sqtext::Trim;

namespace {

// Segment numbers count from 1. The smaller of SegmentQuan and the vector's size is the limit, so
// with SegmentQuan 4 and three stored segments number 4 gives null. The pointer goes into the
// vector: use it only inside the same WithTask call and before Segments changes.
TDownSegmentInfo* SegmentOf(DownTaskInfo* t, int32_t segNo) {
  if (t == nullptr || segNo < 1) return nullptr;
  const int32_t count = std::min<int32_t>(t->SegmentQuan, static_cast<int32_t>(t->Segments.size()));
  return segNo <= count ? &t->Segments[static_cast<size_t>(segNo - 1)] : nullptr;
}

// Pads to at least width and cuts nothing: 7 with width 4 gives "0007", 12345 gives "12345".
std::string PadNumber(int32_t n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// A redirect target, once there is one, wins over the source address.
std::string TaskAddress(const DownTaskInfo& t) { return t.RedirectURL.empty() ? t.SourceURL : t.RedirectURL; }

// The run's address with the path as the server names it: FTP carries no escapes, so the path's
// escapes are decoded here, once (the split decodes the address's own login).
TRunAddress FtpRunAddress(int32_t taskNo, const TRunOptions& options) {
  TRunAddress a = SplitTaskUrl(taskNo, options);
  a.Path = UnescapeFtpPath(a.Path);
  return a;
}

// Index of the live broadcast a task belongs to: a category key of "!12" looks up id 12. Other
// keys, and text after the "!" that is no number, give 0.
int32_t StationEntry(const DownTaskInfo& t) {
  if (t.CategoryKey.empty() || t.CategoryKey[0] != '!') return 0;
  int32_t id = 0;
  return TextToInt32(t.CategoryKey.substr(1), id) ? FindLiveBroadcastIndex(id) : 0;
}

// The server and login an FTP task runs on: the address's parts, else a site entry's login,
// else the task's own login, else anonymous (the same choice as the worker's address split).
struct TFtpLogin {
  std::string Host, Port, User, Password;
  bool operator==(const TFtpLogin& o) const {
    return Host == o.Host && Port == o.Port && User == o.User && Password == o.Password;
  }
};

TFtpLogin FtpLoginOf(const DownTaskInfo& t, const std::string& anonymousPassword) {
  TFtpLogin l;
  std::string scheme, path;
  ParseUrl(TaskAddress(t), scheme, l.User, l.Password, l.Host, l.Port, path);
  // An address without a port gets FTP's standard port, so that two logins are compared by the
  // port really used.
  l.Port = l.Port.empty() ? "21" : sqtext::PortText(l.Port);
  // A user name in the address ends the search, even when no password came with it.
  if (!l.User.empty()) return l;
  // The site entry is looked up by the source address, also when the task has been redirected.
  if (const TQKSiteInfo* s = SiteAt(FindSiteLogin(t.SourceURL))) {
    l.User = s->SiteUsername;
    l.Password = s->SitePassword;
    return l;
  }
  if (t.Login().UseLogin == 1) {
    l.User = t.Login().LoginUser;
    l.Password = t.Login().LoginPassword;
  } else {
    l.User = "anonymous";
    l.Password = anonymousPassword;
  }
  return l;
}

// Stream kinds that FindQueuedTaskOnHost accepts for a connection that is already logged in.
bool IsGeneralKind(uint8_t kind) {
  return kind == StreamKindValues::GeneralFile || kind == StreamKindValues::Mp3Stream ||
         kind == StreamKindValues::FlashVideo;
}

// The part of path below folder, when path lies inside it with no "." or ".." step; else false.
bool StaysInside(const std::string& folder, const std::string& path) {
  // The separator at the end matters: without it folder /dl would also match /dl2/x.
  const std::string base = PathPolicy::IncludeTrailingSeparator(folder);
  if (path.compare(0, base.size(), base) != 0) return false;
  size_t start = base.size();
  // Checks the path step by step: for folder /dl, the path /dl/a/../b passes "a" and is refused at
  // "..". After a trailing slash start equals the size, which gives an empty step that is
  // accepted.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (step == "." || step == "..") return false;
    // Control characters are refused too. The cast keeps the bytes of UTF-8 text, negative in a
    // signed char, from counting as below 0x20.
    for (char c : step)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The folder itself is not a file inside it, so something must follow the base.
  return path.size() > base.size();
}

// Keeps the slash: /dl/a/b.txt gives /dl/a/. Without any slash the result is empty.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void RefreshTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

// Folders below this many listed folders are not listed: a server may show ever new folders.
constexpr int kMaxFtpFolderDepth = 32;

// Whether the entries of the listed folder t become tasks: not when one of the folders it was
// found in listed the same lines (a link to itself or to a folder above it), nor at the depth
// limit. Returns the log line (kind, text) when they do not; empty text when they do. The
// caller holds DownTaskLock.
std::pair<int32_t, std::string> FolderLoopStop(const DownTaskInfo& t) {
  // Walks up the ParentID chain and counts the folders above t.
  int depth = 0;
  for (int32_t id = t.ParentID; id != 0;) {
    const DownTaskInfo* p = TaskAtLocked(FindTaskById(id));
    // A parent that is gone, or a task that names itself as parent, ends the walk without a stop.
    if (p == nullptr || p == &t) break;
    // This limit also ends the walk should the parent ids ever form a ring.
    if (++depth >= kMaxFtpFolderDepth)
      return {TaskLogKind::Error, "Folder is " + std::to_string(kMaxFtpFolderDepth) +
                                      " levels deep, its entries are not downloaded"};
    // A print of 0 means there is nothing to compare, so two tasks without a print are not taken
    // for the same folder.
    if (t.ReadReply().FtpListingPrint != 0 && p->ReadReply().FtpListingPrint == t.ReadReply().FtpListingPrint)
      return {TaskLogKind::Info, "Folder lists the same entries as a folder above it (already listed), "
                                 "its entries are not downloaded again"};
    id = p->ParentID;
  }
  return {};
}

// ---- The driver of one connection ----

class TFtpDriver : public TDriverSession {
 public:
  // The list file name follows from the task and connection numbers, so TakeNextTask has to set it
  // again when both change.
  explicit TFtpDriver(TVoskThread& th) : th_(th), FtpListFileName(FtpListFileNameOf(th.TaskNo, th.ConnNo)) {}
  TSessionEnd Run() override;

 private:
  // Handlers of the client's events.
  void OnFtpDisplay(const std::string& line);
  void OnFtpProgress(TFtpClient& cli);
  void OnFtpRequestDone(TFtpRequest rq, uint16_t error);
  void ReadListing();

  bool Pass();  // true: the driver ends
  bool Login();
  void NewClient();
  void FreeClient();
  // The state test after a blocking call: true when the loop must be left (stopped or error).
  bool StateLeaves();
  // Retry wait; true (and canceled) when the connection was stopped meanwhile.
  bool WaitRetry();
  // Tries count from 1, so with MaxReConnQuan 3 the third failure is the last. The limit applies
  // only while NoLimitRetryQuan is 1; otherwise retries go on until the connection is stopped.
  bool LimitReached(int tries) const {
    return th_.RunOptions.NoLimitRetryQuan == 1 && tries >= th_.RunOptions.MaxReConnQuan;
  }
  std::string WaitText(const std::string& what, const std::string& then) const {
    return RetryWaitText(what, th_.RunOptions.RetryWaitTime, then);
  }
  int TypeLoop(bool binary);
  void GiveSegmentBack();
  void Fail(const std::string& text);
  bool PlanFirstStart();
  void CloseLocal();
  void EndOfPart(bool finishedPart);
  bool TakeNextTask();
  int32_t ConnState() const { return th_.GetConnState(); }
  // The whole task's count, 0 when the task is gone. Pass compares it before and after a transfer
  // to see whether anything came.
  int64_t ReceivedBytes() const {
    return WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return t.BytesReceived; }).value_or(0);
  }
  // A new, empty listing file of this connection's own (the list name and a unique ending, so
  // other processes of the same user never share it); false when none can be made.
  bool NewListFile();
  void RemoveListFile();

  // Not owned, so it must outlive the driver. The driver itself changes its TaskNo, ConnNo and
  // StartMode when it goes on to another task or range.
  TVoskThread& th_;
  // Shared so that the abort callback can hold a weak reference; the driver is the lasting owner.
  std::shared_ptr<TFtpClient> cli_;
  // The address of the task the connection works on, split.
  TRunAddress Address;
  // The task's segments were planned in this run.
  uint8_t SegmentsPlanned = 0;
  // The run's FTP state.
  int64_t ObjectSize = 0;
  int64_t ContentLength = 0;
  int32_t CurSegStart = 0;
  int32_t CurSegEnd = 0;
  std::string FtpListFileName;
  // Only a hint found during the transfer; TakeNextTask searches again under the locks.
  int32_t NextFtpTaskNo = 0;
  // The command in progress, read by the event handlers: 0 connect, 1 user, 2 password, 3 transfer
  // type, 4 listing, 5 size.
  int32_t FtpStep = 0;
  // Size of the object on the server; 0 stands for not known yet and makes Pass ask for it.
  int64_t FtpFileSize = 0;
  uint8_t FtpDisplayOn = 0;
  // Set by ReadListing inside the Dir call and read by Pass afterwards, which then skips size,
  // planning and transfer.
  uint8_t FtpFolderListed = 0;
  uint8_t FtpTakeNextTask = 0;
  // Tells a stop by the user's side from a failure after Login or TypeLoop: on a stop Pass returns
  // without logging a second error.
  bool canceled_ = false;
  // EndOfPart has run for the current task. It keeps Run from counting the same connection out
  // twice.
  bool part_done_ = false;
  int refused_transfers_ = 0;
  // This connection's own descriptor of the shared temp file, -1 when closed.
  int fd_ = -1;
  std::string list_folder_;
  std::string list_path_;  // the listing file of the running LIST, empty when none
};

// However the work ends, by a return from Pass or by an exception, control reaches the steps after
// the first try block, so the connection is counted out of its task exactly once.
TSessionEnd TFtpDriver::Run() {
  list_folder_ = FtpListFolder();
  try {
    Address = FtpRunAddress(th_.TaskNo, th_.RunOptions);
    if (th_.StartMode == StartModeValues::Fresh) {
      WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
        // A fresh start does not take the name of a file that is already there; the task gets
        // another local name first.
        if (PathExists(t->LocalPath)) {
          std::string path;
          MakeUniqueLocalName(th_.TaskNo, path);
        }
      });
    }
    th_.RefreshTaskRow();
    bool done = false;
    // A task that no longer exists counts as done too, so no connection is opened for it.
    if (th_.StartMode == StartModeValues::Extra) {
      // Started for a range after the task was already complete: nothing to do.
      done =
          WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return t.State == StateValues::Finished; }).value_or(true);
    }
    // Pass returning false starts a new pass, with a new login, only while ReConnFlag is set; with
    // the flag clear the session ends here.
    while (!done) {
      if (Pass()) break;
      if (!th_.ReConnFlag) break;
    }
  } catch (...) {
    // The connection ends with its bookkeeping below.
    th_.Log(TaskLogKind::Error, CaughtErrorText());
  }
  // Closed first, because EndOfPart may rename or delete the temp file.
  CloseLocal();
  try {
    // Covers the exits of Pass that did not settle the part, among them failures, stops and a
    // listed folder.
    if (!part_done_) EndOfPart(false);
  } catch (...) {
    th_.Log(TaskLogKind::Error, CaughtErrorText());
  }
  RemoveListFile();
  FreeClient();
  return TSessionEnd::Ended;
}

// At most one listing file exists per connection: the earlier one is removed first. On failure
// list_path_ stays empty, which OnFtpRequestDone takes as nothing to read.
bool TFtpDriver::NewListFile() {
  RemoveListFile();
  if (list_folder_.empty()) return false;
  std::string path = list_folder_ + FtpListFileName + "-XXXXXX";
  // mkostemp writes the unique ending into path itself, so the name may be stored only after this
  // call. The descriptor is closed at once, since the client is given the name.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  list_path_ = path;
  return true;
}

// Clearing the path makes a second call harmless.
void TFtpDriver::RemoveListFile() {
  if (!list_path_.empty()) unlink(list_path_.c_str());
  list_path_.clear();
}

// Builds a new client for each login try, so nothing of a failed try is left in it. The handlers
// capture this, so the client must be freed before the driver goes; Run does that at its end.
void TFtpDriver::NewClient() {
  FreeClient();
  cli_ = std::make_shared<TFtpClient>();
  TFtpClient& c = *cli_;
  c.OnDisplay = [this](TFtpClient&, const std::string& line) { OnFtpDisplay(line); };
  c.OnProgress = [this](TFtpClient& cli, int64_t, bool&) { OnFtpProgress(cli); };
  c.OnRequestDone = [this](TFtpClient&, TFtpRequest rq, uint16_t error) { OnFtpRequestDone(rq, error); };
  c.MultiThreaded = true;
  c.Timeout = 60;
  c.ConnectionType = ftpDirect;
  c.HostFileName = Address.Path;
  const TRunOptions& o = th_.RunOptions;
  if (o.UseProxyInFTP) {
    th_.Log(TaskLogKind::Info, TxtConnConnectingProxyServer + "(" + o.FTPProxyServer + ":" + o.FTPProxyPort + ")");
    c.SocksServer = o.FTPProxyServer;
    c.SocksPort = o.FTPProxyPort;
    // The proxy user decides the protocol: with a name SOCKS5 with user and password, without one
    // SOCKS4 and cleared login fields.
    if (!o.FTPProxyUser.empty()) {
      c.ConnectionType = ftpSocks5;
      c.SocksAuthentication = socksAuthenticateUsercode;
      c.SocksUsercode = o.FTPProxyUser;
      c.SocksPassword = o.FTPProxyPass;
    } else {
      c.ConnectionType = ftpSocks4;
      c.SocksAuthentication = socksNoAuthentication;
      c.SocksUsercode.clear();
      c.SocksPassword.clear();
    }
  }
  // A weak reference, so that the callback neither keeps a freed client alive nor touches it.
  // While Abort runs, the locked pointer holds the client.
  std::weak_ptr<TFtpClient> weak = cli_;
  th_.SetClientAbort([weak] {
    if (std::shared_ptr<TFtpClient> cli = weak.lock()) cli->Abort();
  });
}

void TFtpDriver::FreeClient() {
  // The callback is taken away before the client it would abort.
  th_.SetClientAbort(nullptr);
  cli_.reset();
}

bool TFtpDriver::StateLeaves() {
  const int32_t st = ConnState();
  if (st == ConnStateValues::Stopped) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    canceled_ = true;
    return true;
  }
  // An error state also leaves the loop but does not set canceled_, so the caller goes on to judge
  // the reply code.
  return st == ConnStateValues::Error;
}

bool TFtpDriver::WaitRetry() {
  if (th_.RetryWaitDefault()) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    canceled_ = true;
    return true;
  }
  return false;
}

// For an extra range only: clears the connection number on the segment this connection held, so
// the range no longer counts as its own.
void TFtpDriver::GiveSegmentBack() {
  if (th_.StartMode != StartModeValues::Extra) return;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    SavePimDownLog* c = ConnOf(t, th_.ConnNo);
    if (TDownSegmentInfo* s = c != nullptr ? SegmentOf(t, c->SegmentNo) : nullptr) s->SegConnNo = 0;
  });
}

// Ends the connection's work for good. Callers return true from Pass afterwards, and Run then
// settles the part with EndOfPart(false).
void TFtpDriver::Fail(const std::string& text) {
  th_.Log(TaskLogKind::Error, text);
  th_.SetConnState(ConnStateValues::Stopped);
  GiveSegmentBack();
}

// Runs connect, user and password as one unit: a wrong reply at any of them aborts and begins
// again with a new client, and all three share one count of tries. When it returns false,
// canceled_ tells a stop from a failure.
bool TFtpDriver::Login() {
  int tries = 0;
  for (;;) {
    ++tries;
    NewClient();
    TFtpClient& c = *cli_;
    FtpStep = 0;
    c.Port = Address.Port;
    c.HostName = Address.Host;
    th_.Log(TaskLogKind::Request, TxtConnConnectingDownloadObject + ":(" + Address.Host + ":" + Address.Port + "), " +
                                      TxtConnWaitForWelcome);
    th_.StampLastTick();
    c.Open();
    th_.StampLastTick();
    if (StateLeaves()) return false;
    // 220 is the server's ready greeting; any other code, also none at all, counts as a failed
    // connect.
    if (c.StatusCode != 220) {
      c.Abort();
      th_.Log(TaskLogKind::Error, WaitText(TxtConnFailedToConnectHostWait, TxtConnReconnect));
      th_.StampLastTick();
      if (WaitRetry() || LimitReached(tries)) return false;
      continue;
    }
    FtpStep = 1;
    c.UserName = Address.User;
    c.User();
    if (StateLeaves()) return false;
    // 331 asks for a password and 230 says the user is already logged in. The password is sent in
    // both cases, and only 230 ends the login.
    if (c.StatusCode != 331 && c.StatusCode != 230) {
      c.Abort();
      th_.Log(TaskLogKind::Error, WaitText(TxtConnUserErrorWait, TxtConnRetry));
      if (WaitRetry() || LimitReached(tries)) return false;
      continue;
    }
    FtpStep = 2;
    c.DisplayFileFlag = false;
    // With no listing path OnFtpRequestDone returns early, so an old listing is not logged as a
    // reply to the password.
    RemoveListFile();
    c.LocalFileName.clear();
    c.PassWord = Address.Password;
    c.Pass();
    if (StateLeaves()) return false;
    if (c.StatusCode == 230) return true;
    c.Abort();
    th_.Log(TaskLogKind::Error, WaitText(TxtConnPasswordErrorWait, TxtConnRetry));
    if (WaitRetry() || LimitReached(tries)) return false;
  }
}

// Sets the transfer type, retrying on codes from 400 up, and returns the last code. Callers must
// test canceled_ before the code, because a stop also ends the loop.
int TFtpDriver::TypeLoop(bool binary) {
  int tries = 0;
  for (;;) {
    ++tries;
    cli_->Binary = binary;
    cli_->TypeSet();
    if (StateLeaves() || cli_->StatusCode < 400) break;
    th_.Log(TaskLogKind::Error, WaitText(binary ? TxtConnTypeIErrorWait : TxtConnTypeAErrorWait, TxtConnRetry));
    if (WaitRetry() || LimitReached(tries)) break;
  }
  return cli_->StatusCode;
}

// First start of a file whose size is known: settles the local name, makes the temp file, lays one
// segment over the whole object, has it split and starts the other connections. The order matters,
// since those connections open the file and look up their segments.
bool TFtpDriver::PlanFirstStart() {
  std::string kaplo;
  int64_t size = 0;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    t->TotalSize = FtpFileSize;
    if (t->FileName.empty()) {
      t->FileName = MakeSaveNameFromUrl(TaskAddress(*t));
      t->LocalPath = ComposeLocalPath(t->SaveFolder, t->SiteSubFolder != 0, TaskAddress(*t), t->FileName);
    }
    // The temp name is tested as well, so that another unfinished download's file is not taken
    // over.
    if (PathExists(t->LocalPath) || PathExists(TempPathOf(t->LocalPath))) {
      std::string path;
      MakeUniqueLocalName(th_.TaskNo, path);
    }
    // Read after the name may have changed, so it belongs to the final choice.
    kaplo = TempPathOf(t->LocalPath);
    size = t->TotalSize;
  });
  if (!known) return false;
  th_.Waiting = WaitingValues::CreatingFile;
  // Runs outside WithTask, so the task lock is not held while the file is made; Waiting shows the
  // state meanwhile.
  const bool made = PrepareLocalFile(th_.TaskNo, th_.ConnNo, kaplo, size, th_.RunOptions);
  th_.Waiting = WaitingValues::None;
  if (!made) {
    th_.Log(TaskLogKind::Error, TxtConnFailedToCreateFile + ", " + TxtConnDownloadCanceled);
    th_.SetConnState(ConnStateValues::Stopped);
    cli_->Abort();
    return false;
  }
  int32_t count = 1;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    t->FileAllocSize = t->TotalSize;
    TDownSegmentInfo seg;
    seg.SegStart = 0;
    // SegEnd is the last byte, not one past it: a size of 1000 gives 0 to 999.
    seg.SegEnd = t->TotalSize - 1;
    t->Segments.assign(1, seg);
    t->SegmentQuan = 1;
    // A task with a ZIP entry name and an MP3 stream get one connection; others get the task's own
    // number.
    count = (!t->Login().ZipEntryName.empty() || t->StreamKind == StreamKindValues::Mp3Stream) ? 1 : t->PimsQuan;
  });
  PlanHttpSegments(th_.TaskNo, th_.ConnNo, count, th_.RunOptions);
  // Stays set across reconnects of this session, so a later pass does not plan the ranges again.
  SegmentsPlanned = 1;
  StartPlannedConnections(th_.TaskNo);
  return true;
}

void TFtpDriver::CloseLocal() {
  // The client lets go of the descriptor before it is closed, because the system may give the same
  // number to another file.
  if (cli_) cli_->LocalStream = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool TFtpDriver::Pass() {
  FtpDisplayOn = 1;
  th_.ReConnFlag = 0;
  canceled_ = false;
  th_.SetConnState(ConnStateValues::Running);

  if (!Login()) {
    if (canceled_) return false;
    Fail(TxtConnFailedToConnectDownloadObject);
    return true;
  }

  for (;;) {  // one task per round; the next round runs the next task on the same login
    FtpDisplayOn = 1;
    FtpFolderListed = 0;
    FtpTakeNextTask = 0;
    FtpStep = 3;
    // Kept for the whole round, since OnFtpProgress may switch StartMode to Extra during the
    // transfer.
    const int32_t mode = th_.StartMode;
    int64_t totalSize = 0;
    std::string fileName;
    WithTask(th_.TaskNo, [&](const DownTaskInfo& t) {
      totalSize = t.TotalSize;
      fileName = t.FileName;
    });
    // Binary when data is what comes next, ASCII when a listing is needed first.
    int code = TypeLoop(totalSize > 0 || mode == StartModeValues::Extra);
    if (canceled_) return false;
    if (code > 399) {
      Fail(TxtConnFailedToConnectDownloadObject);
      return true;
    }

    // Listing, while the object's size is not known.
    if (totalSize <= 0 && (mode == StartModeValues::Fresh || mode == StartModeValues::Resume)) {
      FtpFileSize = 0;
      // From here on OnFtpRequestDone hands a finished listing to ReadListing, which sets
      // FtpFolderListed or FtpFileSize before Dir returns.
      FtpStep = 4;
      int tries = 0;
      for (;;) {
        ++tries;
        // Each try gets a new file, as the handler removes the old one once it has dealt with it.
        NewListFile();
        cli_->HostFileName = Address.Path;
        cli_->LocalFileName = list_path_;
        cli_->Passive = th_.RunOptions.UseProxyInFTP || th_.RunOptions.PassiveMode == 1;
        cli_->Dir();
        if (StateLeaves() || cli_->StatusCode < 300) break;
        // After a refused listing, an accepted switch to binary ends the loop too. No listing was
        // read then, so FtpFileSize is still 0 and the size is asked for below.
        if (cli_->StatusCode > 399) {
          cli_->Binary = true;
          cli_->TypeSet();
          if (StateLeaves() || cli_->StatusCode < 300) break;
        }
        if (cli_->StatusCode > 399) th_.Log(TaskLogKind::Error, WaitText(TxtConnListErrorWait, TxtConnRetry));
        if (WaitRetry() || LimitReached(tries)) break;
      }
      if (canceled_) return false;
      // Replies from 500 up are permanent refusals, so the connection gives up instead of trying
      // again.
      if (cli_->StatusCode > 499) {
        Fail(TxtConnConnectionRefusedByServerTheThread);
        return true;
      }
      if (cli_->StatusCode == 421) {
        FreeClient();
        return false;
      }
      WithTask(th_.TaskNo, [&](DownTaskInfo& t) { fileName = t.FileName; });
      // The listing may have run in ASCII, so the type is set anew for the file itself, chosen by
      // its name.
      code = TypeLoop(!IsAsciiFileType(fileName));
      if (canceled_) return false;
      if (code == 421) {
        FreeClient();
        return false;
      }
      if (code != 200) {
        Fail(TxtConnFailedToConnectDownloadObject);
        return true;
      }
    }

    bool transferred = false;
    int32_t segNo = 0;
    // segNo stays 0 for a folder, so the steps after the transfer touch no segment and log no byte
    // count.
    if (FtpFolderListed) {
      th_.SetConnState(ConnStateValues::Stopped);  // the entries are child tasks now
    } else {
      // Size, unless the listing gave it.
      if ((mode == StartModeValues::Fresh || mode == StartModeValues::Resume) && FtpFileSize == 0) {
        FtpStep = 5;
        int tries = 0;
        for (;;) {
          ++tries;
          cli_->HostFileName = Address.Path;
          bool ok = cli_->Size();
          if (StateLeaves()) break;
          if (!ok && !cli_->Binary && cli_->StatusCode >= 500) {
            // Servers may refuse SIZE in ASCII mode: ask in binary mode, then switch back.
            cli_->Binary = true;
            if (cli_->TypeSet()) ok = cli_->Size();
            // Switching back to ASCII overwrites StatusCode, so the code of SIZE is kept and put
            // back for the test for 213. If the switch back fails, the size is not used.
            const int sizeCode = cli_->StatusCode;
            cli_->Binary = false;
            cli_->TypeSet();
            if (StateLeaves()) break;
            if (cli_->StatusCode > 399) ok = false;
            else cli_->StatusCode = sizeCode;
          }
          if (ok && cli_->StatusCode == 213) {
            // OnFtpDisplay may already have taken the size from the reply line; the client's own
            // result only fills a gap.
            if (FtpFileSize == 0) FtpFileSize = cli_->SizeResult;
            break;
          }
          th_.Log(TaskLogKind::Error, WaitText(TxtConnSIZEErrorWait, TxtConnRetry));
          if (WaitRetry() || LimitReached(tries)) break;
        }
        if (canceled_) return false;
        if (cli_->StatusCode != 213) {
          Fail(TxtConnFailedToConnectDownloadObject);
          return true;
        }
      }

      // Planning belongs to the connection that began the task. An Extra connection gets its range
      // from that plan and skips this.
      if (!SegmentsPlanned) {
        int32_t segQuan = 0;
        int64_t total = 0;
        WithTask(th_.TaskNo, [&](const DownTaskInfo& t) {
          segQuan = t.SegmentQuan;
          total = t.TotalSize;
        });
        if (mode == StartModeValues::Fresh && segQuan == 0) {
          // Ranges need an end, so without a size above 0 there is nothing to plan.
          if (FtpFileSize <= 0) {
            th_.Log(TaskLogKind::Error, TxtConnObjectSizeUnknownCanNotDownload);
            th_.SetConnState(ConnStateValues::Stopped);
            return true;
          }
          if (!PlanFirstStart()) return true;
        } else if (mode == StartModeValues::Resume) {
          // The bytes on disk fit only the same object: a stored total of 1000 against 1200 on the
          // server ends the run with an error instead of mixing two files.
          if (total != FtpFileSize) {
            th_.Log(TaskLogKind::Error, TxtConnTheDownloadedObjectHasChangedPlease);
            th_.SetConnState(ConnStateValues::Error);
            return true;
          }
          int32_t count = 1;
          WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
            count = (!t->Login().ZipEntryName.empty() || t->StreamKind == StreamKindValues::Mp3Stream) ? 1 : t->PimsQuan;
          });
          PlanHttpSegments(th_.TaskNo, th_.ConnNo, count, th_.RunOptions);
          SegmentsPlanned = 1;
          StartPlannedConnections(th_.TaskNo);
        }
      }

      int64_t resumeAt = 0;
      bool empty = true;
      std::string kaplo;
      WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
        SavePimDownLog* c = ConnOf(t, th_.ConnNo);
        segNo = c != nullptr ? c->SegmentNo : 0;
        if (TDownSegmentInfo* s = SegmentOf(t, segNo)) {
          // A fresh or resumed start begins at the segment's start. An Extra start keeps its
          // position: SegStart 5000 with SegCurPos 200 goes on at 5200.
          if (mode == StartModeValues::Fresh || mode == StartModeValues::Resume) s->SegCurPos = 0;
          resumeAt = s->SegStart + s->SegCurPos;
          // SegEnd is included, so a position equal to it still has one byte to fetch. Without a
          // segment empty stays true.
          empty = resumeAt > s->SegEnd;
        }
        kaplo = TempPathOf(t->LocalPath);
      });
      // The server is closing the session although the plan is made. Reconnecting as Extra skips
      // listing, size and planning and goes straight to the range.
      if (cli_->StatusCode == 421) {
        th_.StartMode = StartModeValues::Extra;
        th_.ReConnFlag = 1;
        FreeClient();
        return false;
      }
      if (empty) {
        // Nothing (left) to fetch for this connection: another one took its range.
        th_.SetConnState(ConnStateValues::Finished);
      } else {
        // Neither creates nor truncates: the file was made when the task was planned, and other
        // connections write their ranges into it.
        fd_ = open(kaplo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
          th_.Log(TaskLogKind::Error, TxtConnFailedToCreateFile + ", " + TxtConnDownloadCanceled);
          th_.SetConnState(ConnStateValues::Stopped);
          return true;
        }
        cli_->Options = ftpNoAutoResumeAt;
        cli_->ResumeAt = resumeAt;
        cli_->Passive = th_.RunOptions.PassiveMode == 1;
        cli_->ShareMode = ftpShareDenyNone;
        cli_->LocalStream = fd_;
        cli_->HostFileName = Address.Path;
        th_.SetConnState(ConnStateValues::Running);
        th_.Log(TaskLogKind::Info, TxtConnStartReceivingData);
        // Cleared before the transfer, so that afterwards a set flag comes from this transfer
        // alone.
        th_.ReConnFlag = 0;
        th_.StampLastTick();
        const int64_t before = ReceivedBytes();
        // OnFtpProgress counts the blocks during this call and aborts the transfer when the range
        // is done.
        cli_->RestGet();
        th_.StampLastTick();
        transferred = true;
        // Transfers that bring nothing in a row (a file the server refuses to send after giving
        // its size) are counted; one that brought bytes starts the count again.
        refused_transfers_ = ReceivedBytes() > before ? 0 : refused_transfers_ + 1;
      }
    }

    // After the transfer (or the listing that made child tasks).
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      TDownSegmentInfo* s = SegmentOf(t, segNo);
      // A segment whose end lies before its start has no bytes left, so the connection counts as
      // finished whatever the reply was.
      if (s != nullptr && s->SegEnd < s->SegStart) th_.SetConnState(ConnStateValues::Finished);
    });
    if (transferred && cli_ && cli_->StatusCode > 399) {
      th_.ReConnFlag = 1;
      // AdvanceSegment takes an index from 0, while segNo counts from 1.
      if (segNo > 0) AdvanceSegment(th_.TaskNo, segNo - 1);
      CloseLocal();
      cli_->Abort();
      // Ends a chain of transfers that bring nothing. refused_transfers_ is a field because each
      // try is a pass of its own.
      if (refused_transfers_ > 0 && LimitReached(refused_transfers_)) {
        th_.ReConnFlag = 0;
        Fail(TxtConnFailedToConnectDownloadObject);
        return true;
      }
      th_.Log(TaskLogKind::Error, WaitText(TxtConnErrorWait, TxtConnRetry));
      th_.StampLastTick();
      if (th_.RetryWaitDefault()) {
        th_.ReConnFlag = 0;
        th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
        return true;
      }
    }
    const int32_t st = ConnState();
    if (st != ConnStateValues::Finished) {
      if (st == ConnStateValues::Stopped) {
        std::string text = TxtConnDownloadCanceled;
        WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
          if (TDownSegmentInfo* s = SegmentOf(t, segNo))
            text += ", " + std::to_string(s->SegCurPos) + TxtAddBytes;
        });
        if (segNo > 0) th_.Log(TaskLogKind::Info, text);
      }
      if (st == ConnStateValues::Stopped || st == ConnStateValues::Error) {
        if (segNo > 0) AdvanceSegment(th_.TaskNo, segNo - 1);
        CloseLocal();
        if (cli_) cli_->Abort();
      }
      // A failed transfer leaves the state at Running with ReConnFlag set, so this returns false
      // and Run makes another pass.
      return !th_.ReConnFlag;
    }
    CloseLocal();
    // OnFtpProgress sets this flag when the connection was given another range; its part of the
    // task is not over then.
    if (th_.ReConnFlag) return false;  // a new range: the connection starts over
    EndOfPart(true);
    // On success th_ already names the next task, and the loop serves it on the open login.
    if (!TakeNextTask()) return true;
  }
}

// ---- Events ----

void TFtpDriver::OnFtpDisplay(const std::string& line) {
  // Lines starting with ">" are commands sent and those with "<" are replies; other lines are
  // dropped. The switch is off while a session changes over to its next task.
  if (!FtpDisplayOn) return;
  if (WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return t.Percent == 100; }).value_or(true)) return;
  const std::string l = Trim(line);
  if (l.empty()) return;
  if (l[0] == '>') {
    // Five characters cover both "> PASS x" and ">PASS x": trimmed, each gives PASS. The password
    // itself is kept out of the task's log.
    if (sqtext::UpperCase(Trim(l.substr(1, 5))) == "PASS") {
      th_.Log(TaskLogKind::Request, "PASS ********");
      return;
    }
    std::string cmd = Trim(l.substr(1));
    if (!cmd.empty()) th_.Log(TaskLogKind::Request, cmd);
    return;
  }
  if (l[0] != '<') return;
  th_.Log(TaskLogKind::Reply, Trim(l.substr(1)));
  // Only while SIZE runs does a reply carry the size: "< 213 1048576" gives 1048576. Text that
  // cannot be read gives 0, and Pass then uses the client's own result.
  if (FtpStep != 5) return;
  const std::string upper = sqtext::UpperCase(l);
  size_t p = upper.find("213 ");
  if (p == std::string::npos) return;
  int64_t v = 0;
  FtpFileSize = ListingSizeValue(Trim(l.substr(p + 4)), v) ? v : 0;
}

void TFtpDriver::OnFtpProgress(TFtpClient& cli) {
  try {
    // Adds the block to the task and decides what follows: go on, take a new range, or stop.
    const TSegmentOutcome o = CountFtpBlock(th_.TaskNo, th_.ConnNo, cli.LastBlockSize, th_.RunOptions.MinDataBlock);
    if (!o.Counted) return;
    // Cleared once counted, so the same bytes are not added twice.
    cli.LastBlockSize = 0;
    for (const auto& line : o.Log) th_.Log(line.first, line.second);
    // The new range lies elsewhere in the file, so it needs a new transfer. Extra makes the next
    // pass go straight to it.
    if (o.NewRange) {
      th_.ReConnFlag = 1;
      th_.StartMode = StartModeValues::Extra;
    }
    if (o.Done()) {
      th_.ReConnFlag = 0;
      // The object's end is reached, so the login could serve another task. Muting the display
      // hides the replies to the abort below; the next round turns it on again.
      if (o.AtObjectEnd) {
        NextFtpTaskNo = FindQueuedTaskOnHost(th_.TaskNo, Address.Host, th_.RunOptions.FtpLoginEmail);
        if (NextFtpTaskNo > 0) {
          FtpTakeNextTask = 1;
          FtpDisplayOn = 0;
        }
      }
    }
    if (o.StopTransfer()) cli.Abort();
  } catch (...) {
    // The transfer goes on.
    th_.Log(TaskLogKind::Error, CaughtErrorText());
  }
}

void TFtpDriver::OnFtpRequestDone(TFtpRequest rq, uint16_t error) {
  switch (rq) {
    case ftpOpenAsync: case ftpUserAsync: case ftpPassAsync: case ftpDirAsync:
    case ftpLsAsync: case ftpDirectoryAsync: case ftpListAsync:
      break;
    default:
      return;
  }
  // No listing file, nothing to read: this is the normal case for most commands.
  if (list_path_.empty() || !PathExists(list_path_)) return;
  try {
    if (FtpStep == 2) {
      for (const std::string& l : ReadListingLines(list_path_)) th_.Log(TaskLogKind::Reply, l);
    } else if (FtpStep == 4 && (rq == ftpDirAsync || rq == ftpListAsync) && error == 0) {
      ReadListing();
    } else if (FtpStep != 4) {
      return;
    }
  } catch (...) {
    th_.Log(TaskLogKind::Error, CaughtErrorText());
  }
  RemoveListFile();
}

// Decides from the listing whether the address is a folder or a file. A folder's entries become
// child tasks; for a file only its size is kept.
void TFtpDriver::ReadListing() {
  const std::vector<std::string> lines = ReadListingLines(list_path_);
  for (const std::string& l : lines) th_.Log(TaskLogKind::Reply, l);
  std::pair<int32_t, std::string> stop;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    const TFtpListingResult r = ClassifyFtpListing(lines, UnescapeFtpPath(TaskAddress(*t)), t->IsFolder == 1);
    if (r.IsFolder) {
      t->IsFolder = 1;
      FtpFolderListed = 1;
      // The slash goes on the address in use, source or redirect, so that the entries' addresses
      // are built below the folder.
      std::string& field = t->RedirectURL.empty() ? t->SourceURL : t->RedirectURL.Edit();
      if (field.empty() || field.back() != '/') field += '/';
      t->TotalSize = 0;
      // Must be stored before FolderLoopStop, which compares it with the prints of the folders
      // above.
      t->SetReply(&TTaskReplyPart::FtpListingPrint, FtpListingPrint(lines));
      stop = FolderLoopStop(*t);
      if (stop.second.empty()) {
        // For a folder TotalSize counts child tasks, not bytes: five entries of which four can be
        // added give 4. EndOfPart takes 0 as an empty folder, which also holds when the loop stop
        // left the entries out.
        for (const TFtpListingEntry& e : r.Entries)
          if (AddFtpListingTask(th_.TaskNo, e.Name, e.IsFolder, e.SizeText)) t->TotalSize += 1;
      }
      FtpFileSize = 0;
    } else {
      t->IsFolder = 0;
      FtpFileSize = r.FileSize;
    }
    t->NodeExpanded = 1;
    RefreshTaskNode(th_.TaskNo);
    // Posted after the entries' rows, so the window expands the node with its children in it.
    const int32_t n = th_.TaskNo;
    ViewRequest([n](TaskListRequests& v) { v.ExpandTaskNode(n); });
  });
  if (!known) return;
  if (!stop.second.empty()) th_.Log(stop.first, stop.second);
}

// ---- End of the connection's part, and the next task on the same login ----

void TFtpDriver::EndOfPart(bool finishedPart) {
  // Counts the connection out; the last one settles the task as finished or stopped. The flag is
  // set first, so that an exception further down does not make Run count the connection a second
  // time.
  part_done_ = true;
  const int32_t taskNo = th_.TaskNo;
  bool renameFailed = false;
  bool renamed = false;
  // Taken before the task lock that WithTask holds. TakeNextTask uses the same order, and
  // reversing it in one place could deadlock.
  std::unique_lock<TCriticalSection> ftp(FtpLock);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    t->RunningPimsQuan -= 1;
    if (t->RunningPimsQuan < 0) t->RunningPimsQuan = 0;
    // Another connection completed the task already: nothing left to complete.
    if (t->RunningPimsQuan == 0 && t->State != StateValues::Finished) {
      t->LiveStream.reset();
      const bool emptyFolder = t->IsFolder == 1 && t->TotalSize == 0;
      const bool complete = t->IsFolder == 0 && AllFtpSegmentsComplete(*t);
      // A listing ends through Run with finishedPart false, so an empty folder is complete here. A
      // file needs every segment complete.
      if ((emptyFolder && !finishedPart) || complete) {
        t->Percent = 100;
        if (complete) t->BytesReceived = t->TotalSize;
      } else if (t->TotalSize > 0) {
        // A task is finished only when every range arrived, whatever the count says.
        t->Percent = static_cast<int32_t>(std::min<int64_t>(99, t->BytesReceived * 100 / t->TotalSize));
      } else {
        t->Percent = 0;
      }
      ReleaseRunningTask(taskNo);
      if (int32_t entry = StationEntry(*t)) {
        if (TLiveBroadcaseInfo* st = LiveBroadcast(entry)) st->LBState = GetLiveBroadcastTaskState(st->LBID);
        t->SetPodcast(&TTaskPodcastPart::PodcastItemNo, 0);
      }
      if (t->Percent == 100) {
        t->SegmentQuan = 0;
        t->Segments.clear();
        t->State = StateValues::Finished;
        GetTaskStatusText(taskNo, t->StatusText);
        t->SeqNo = 0;
        TaskTreeDirty = true;
        // An empty folder has no temp file to rename.
        if (!emptyFolder) {
          if (PathExists(t->LocalPath)) {
            std::string path;
            MakeUniqueLocalName(taskNo, path);
          }
          renamed = std::rename(TempPathOf(t->LocalPath).c_str(), t->LocalPath.c_str()) == 0;
          renameFailed = !renamed;
        }
        UpdateParentAfterRun(taskNo);
      } else {
        t->State = StateValues::Stopped;
        GetTaskStatusText(taskNo, t->StatusText);
        TaskTreeDirty = true;
        const std::string temp = TempPathOf(t->LocalPath);
        // The temp file is deleted only if no other task uses the same path.
        if (t->IsFolder == 0 && t->BytesReceived == 0 && RegularFileExists(temp) &&
            FindOtherTaskWithFile(taskNo, temp) == 0) {
          // Nothing of the file came (the server refused it after giving its size, a stop before
          // its data): the file made for it is not left, and a later start begins afresh.
          DeleteFileIfExists(temp);
          t->Segments.clear();
          t->SegmentQuan = 0;
          t->FileAllocSize = 0;
        } else {
          CompactBlockTable(taskNo);
        }
      }
      RefreshTaskNode(taskNo);
    }
  });
  // Released before logging and refreshing the view, which do not need it.
  ftp.unlock();
  if (!known) return;
  if (renamed) th_.Log(TaskLogKind::Success, TxtConnDownloadComplete);
  if (renameFailed) th_.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename);
  th_.RefreshTaskRow();
  RefreshTree();
}

bool TFtpDriver::TakeNextTask() {
  // Cheap tests without the locks; the ones that count follow below under both of them.
  if (!FtpTakeNextTask || RunningTaskQuan >= th_.RunOptions.MaxDownTaskQuan || NextFtpTaskNo < 1 || !cli_ ||
      !cli_->Connected())
    return false;
  const int32_t slot = th_.ThreadSlot;
  int32_t next = 0;
  {
    std::lock_guard<TCriticalSection> ftp(FtpLock);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // Looked up again under the lock: the task must still wait, for the same server and login.
    next = FindQueuedTaskOnHost(th_.TaskNo, Address.Host, th_.RunOptions.FtpLoginEmail);
    // Remove fails when the task has already left the queue, so a task is taken by one connection
    // only.
    if (next <= 0 || !WaitingTasks.Remove(next)) return false;
    WaitingTaskQuan -= 1;
    // The key is removed under the old numbers before th_ changes and added again under the new
    // ones. From here on the session's log lines go to the new task.
    RemoveActiveConnKey(th_.TaskNo, th_.ConnNo, slot);
    th_.TaskNo = next;
    th_.ConnNo = 1;
    AddActiveConnKey(next, 1, slot);
    WithTask(next, [&](DownTaskInfo* t) {
      int32_t mode = DecideRestartMode(next);
      // Without a temp file there is nothing to resume, so the task starts afresh.
      if (mode == StartModeValues::Resume && !PathExists(TempPathOf(t->LocalPath))) mode = StartModeValues::Fresh;
      if (mode == StartModeValues::Fresh) PrepareTaskFiles(next);
      th_.StartMode = mode;
      AddHistory(next, t->SourceURL, "Start to download");
      t->UserStopped = 0;
      t->CurrentProtocol = ProtocolValues::Ftp;
      t->ConfirmedProtocol = ProtocolValues::Ftp;
      ReacquireRunningTask(next);
      // The session counts itself in here, as EndOfPart will count it out again.
      t->RunningPimsQuan += 1;
      if (SavePimDownLog* c = ConnOf(t, 1)) {
        c->ConnState = ConnStateValues::Running;
        c->ThreadSlot = slot;
      }
      t->State = StateValues::Running;
      GetTaskStatusText(next, t->StatusText);
      if (t->ParentID != 0) UpdateParentTaskState(next);
      // A size known from the parent's listing lets Pass skip both listing and SIZE. With 0 the
      // next round begins with a listing.
      FtpFileSize = t->TotalSize;
    });
  }
  ObjectSize = 0;
  ContentLength = 0;
  CurSegStart = 0;
  CurSegEnd = 0;
  // The new task has no plan from this session yet; a flag left at 1 would skip planning.
  SegmentsPlanned = 0;
  Address = FtpRunAddress(next, th_.RunOptions);
  FtpListFileName = FtpListFileNameOf(next, 1);
  th_.ReConnFlag = 0;
  canceled_ = false;
  // From here Run must settle the new task if the next round fails.
  part_done_ = false;
  cli_->HostFileName = Address.Path;
  RefreshTaskNode(next);
  RefreshTree();
  return true;
}

}  // namespace

// Task 12 and connection 3 give "tmp1001220003": the numbers have four digits or more, and the 1
// and 2 before them are fixed. NewListFile adds the unique ending.
std::string FtpListFileNameOf(int32_t taskNo, int32_t connNo) {
  return "tmp1" + PadNumber(taskNo, 4) + "2" + PadNumber(connNo, 4);
}

// Close is SelfCounted because EndOfPart lowers the task's count of running connections itself.
void InstallFtpDownloadDriver() {
  RegisterGeneralDriver(SchemeClassValues::Ftp,
                        MakeSessionDriver<TFtpDriver>(
                            {.Close = TAttemptClose::SelfCounted, .Prepare = PrepareFtpAttempt, .Complete = {}}));
}

// Returns the first waiting task, in queue order, that the login of taskNo can serve, or 0. The
// result holds only while the lock is held, so a caller that acts on it later must search again.
int32_t FindQueuedTaskOnHost(int32_t taskNo, const std::string& host, const std::string& anonymousPassword) {
  return WithTask(taskNo, [&](const DownTaskInfo& self) -> int32_t {
    const TFtpLogin login = FtpLoginOf(self, anonymousPassword);
    // The task's address may no longer name the host the connection is open to; the login is of no
    // use for it then.
    if (login.Host != host) return 0;
    for (const std::string& entry : WaitingTasks.Snapshot()) {
      int32_t n = 0;
      if (!TextToInt32(entry, n) || n == taskNo) continue;
      const DownTaskInfo* t = TaskAtLocked(n);
      if (t == nullptr || (t->State != StateValues::Waiting && t->State != StateValues::WaitingQueued)) continue;
      if (t->TaskKind != TaskKindValues::Normal || !IsGeneralKind(t->StreamKind)) continue;
      if (GetUrlProtocolKind(TaskAddress(*t)) != prFtp) continue;
      // Host, port, user and password must all be equal, since the next task is run without
      // logging in again.
      if (FtpLoginOf(*t, anonymousPassword) == login) return n;
    }
    return 0;
  }).value_or(0);
}

int32_t FindQueuedTaskOnHost(int32_t taskNo, const std::string& host) {
  return FindQueuedTaskOnHost(taskNo, host, FtpLoginEmail.Get());
}

// A folder per effective user id below the temp folder, returned with a trailing slash. An empty
// result means no listing file can be made.
std::string FtpListFolder() {
  std::string base = ::TempFolder.empty() ? SystemPaths::TempFolder() : ::TempFolder;
  base = PathPolicy::IncludeTrailingSeparator(base);
  const std::string dir = base + "sonorquill-ftp-" + std::to_string(geteuid()) + "/";
  // The result is not tested because the folder may exist already; the checks below decide whether
  // it can be used.
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Our own folder and nobody else's: a folder another user made (or a link) is not used.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  // An existing folder open to group or others is narrowed to its owner, and given up if that
  // fails.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

// Makes one listed entry a waiting child of the folder task, with the parent's save folder,
// category, login and connection count. False means that no task was added, and the parent does
// not count it.
bool AddFtpListingTask(int32_t parentTaskNo, const std::string& name, bool isFolder, const std::string& sizeText) {
  // The entry as listed: blanks at either end are part of its name on the server.
  const std::string& entry = name;
  if (!IsSafeListingName(entry)) return false;
  return WithTask(parentTaskNo, [&](DownTaskInfo* p) -> bool {
    std::string url = TaskAddress(*p);
    if (url.empty() || url.back() != '/') url += '/';
    url += FtpListingNameStep(entry);
    // The trailing slash marks a folder: below pub, the folder docs becomes pub/docs/ and the file
    // a.txt becomes pub/a.txt.
    if (isFolder) url += '/';
    const std::string saveFolder = p->SaveFolder;
    const std::string fileName = MakeSaveNameFromUrl(url);
    const std::string localPath = ComposeLocalPath(saveFolder, true, url, fileName);
    // An entry name never takes the file out of the save folder.
    if (!StaysInside(saveFolder, localPath)) return false;
    const std::string category = p->CategoryKey;
    const std::string referer = p->Headers().Referer;
    const int32_t parentId = p->TaskID;
    // At least one, so that PimDownLogs has an entry for the connection that starts the task.
    const int32_t pims = std::max<int32_t>(1, p->PimsQuan);
    const uint8_t useLogin = static_cast<uint8_t>(p->Login().UseLogin);
    const std::string loginUser = p->Login().LoginUser;
    const std::string loginPassword = p->Login().LoginPassword;
    if (!AddDownTask({.Url = url, .Category = category, .ParentNo = parentTaskNo, .Referer = referer}))
      return false;
    // The new task is the last in the table, so the count is its number. The surrounding WithTask
    // keeps the lock, so no other task can be added in between.
    const int32_t n = DownTaskQuan.load();
    return WithTask(n, [&](DownTaskInfo* t) {
      t->ParentID = parentId;
      t->TaskKind = TaskKindValues::Normal;
      t->SourceURL = url;
      t->UrlProtocol = GetUrlProtocolKind(url);
      t->RedirectURL.clear();
      t->RedirectProtocol = GetUrlProtocolKind(std::string());
      t->StreamKind = StreamKindValues::GeneralFile;
      t->SaveFolder = saveFolder;
      t->FileName = fileName;
      t->UserFileName.clear();
      t->SiteSubFolder = 1;
      t->AutoDownloadUrls = 1;
      t->LocalPath = localPath;
      ForceFolderPath(FolderOf(localPath));
      t->IsFolder = isFolder ? 1 : 0;
      int64_t size = 0;
      // A size that cannot be read becomes 0, and the child's own run then finds it out.
      t->TotalSize = ListingSizeValue(Trim(sizeText), size) ? size : 0;
      t->Percent = 0;
      t->PimsQuan = pims;
      t->PimDownLogs.assign(static_cast<size_t>(pims), SavePimDownLog{});
      t->Segments.clear();
      t->SegmentQuan = 0;
      t->Comment.clear();
      t->ScheTime.clear();
      t->BytesReceived = 0;
      t->CategoryKey = category;
      t->Login().UseLogin = useLogin;
      t->Login().LoginUser = loginUser;
      t->Login().LoginPassword = loginPassword;
      t->Headers().Referer = referer;
      t->RunningPimsQuan = 0;
      t->SetProgress(&TTaskProgressPart::ElapsedSecs, 0);
      t->SetProgress(&TTaskProgressPart::RemainSecs, 0);
      t->SetProgress(&TTaskProgressPart::Speed, 0);
      t->Resumable = 1;
      // FindQueuedTaskOnHost accepts this state, so the session that listed the folder could serve
      // the children on its login. State, count and queue change together under the lock.
      t->State = StateValues::WaitingQueued;
      GetTaskStatusText(n, t->StatusText);
      // Children go first in the queue, so one listing's entries start in reverse order.
      WaitingTaskQuan += 1;
      WaitingTasks.Insert(0, n);
      RefreshTaskNode(n);
    });
  }).value_or(false);
}
