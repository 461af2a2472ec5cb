/*
 * Fetches one task's object over HTTP on a single connection and writes the body to the task's
 * temporary file. RunPasses loops over passes: SetUpPass builds a fresh client and its headers,
 * GetSync sends the request, the handlers react to the reply, and Outcome decides between another
 * pass and the end. Handlers and loop talk through shared state: the connection state in the task
 * table, ReConnFlag and StartMode on the thread, and FatalError, RedirectKind and HttpRelocated on
 * the session. A handler that settles the result sets the state first and aborts the request
 * afterwards, so the code after GetSync finds the decision already made.
 */
#include "engine/http_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "actions/add_task.h"
#include "engine/download_completion.h"
#include "engine/http_reply.h"
#include "engine/http_segments.h"
#include "engine/metafile_readers.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/system_helpers.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"

using namespace sqtext;

const char* const IcyRecorderMissingText = "ICY stream recording is not available";

namespace {

constexpr const char* kGeneralAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)";
constexpr const char* kMp3Agent = "WinampMPEG/5.0";
constexpr const char* kStreamModeAgent = "RMA/1.0 (compatible; RealMedia)";
constexpr const char* kFlashAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.3 (KHTML, like Gecko) Chrome/22.0.1221.0 Safari/537.3";
constexpr const char* kAudioShareAgent = "Mozilla/3.0 (compatible)";
constexpr const char* kMediaPlayerAgent = "Windows-Media-Player/11.0.5721.5230";
constexpr const char* kPragmaRate = "1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0";
constexpr const char* kClientGuid = "{3300AD50-2C39-46c0-AE0A-881BA7497004}";
// Visitor and session cookies a video site expects from a player.
constexpr const char* kFlashVideoCookie =
    "VISITOR_INFO1_LIVE=kq3bWfR8xZs; PREF=f1=50000000&fv=11.3.300; use_hitbox=d5c5516c3379125f43aa0d495d100d6d; "
    "GEO=8b16e9d4c5c8ff0b7b2e1cfa0c2b6fbbcwsAAAAzVVPI8fhQUA==; ACTIVITY=1346140386911; "
    "s_gl=1d69aac621b2f9c0a25dade722d6e24bcwIAAABVUw==; watched_video_id_list=7b0aa1a9d7a2f3b8c0e8d6e4a2f1c3b5; "
    "recently_watched_video_id_list=1a7ff5d1ba4c2a84f0c9b2e4d6a8c0e2WwEAAABzCwAAAERRLVVMRGNnSTFr; "
    "YSC=q4mN0Hv2sX8; LOGIN_INFO=none; SID=none; HSID=none; SSID=none; APISID=none; SAPISID=none";

// Connection numbers count from 1, so connection 1 is element 0 of PimDownLogs. A null task or a
// number out of range gives nullptr, which callers must test. The pointer goes stale once the
// vector changes size.
SavePimDownLog* ConnAt(DownTaskInfo* t, int32_t connNo) {
  if (t == nullptr || connNo < 1 || connNo > static_cast<int32_t>(t->PimDownLogs.size())) return nullptr;
  return &t->PimDownLogs[static_cast<size_t>(connNo - 1)];
}

// Segment indexes count from 0 here, unlike connection numbers. An index of -1, which SetUpPass
// gets from a SegmentNo of 0, gives nullptr instead of reading before the vector.
TDownSegmentInfo* SegAt(DownTaskInfo* t, int32_t index) {
  if (t == nullptr || index < 0 || index >= static_cast<int32_t>(t->Segments.size())) return nullptr;
  return &t->Segments[static_cast<size_t>(index)];
}

// The slash after the host makes the match end at the end of the host name, so a longer name that
// merely begins alike does not match. Without the test for an empty host the search text would be
// a bare "/", found in practically any address.
bool ContainsAudioShare(const std::string& url) {
  if (AudioShareHost.empty()) return false;
  return Contains(LowerCase(url), LowerCase(AudioShareHost) + "/");
}

// The HTTP driver; its sessions record streams with the ICY recorder or write them plain.
class THttpDriver : public TStreamDriver {
 public:
  explicit THttpDriver(bool recordIcy) : record_icy_(recordIcy) {}
  TAttemptClose Close() const override { return TAttemptClose::Download; }
  void Prepare(TVoskThread& th) const override { PrepareHttpAttempt(th); }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override {
    return std::make_unique<THttpDownload>(th, record_icy_);
  }
  void Complete(TVoskThread& th) const override { CompleteDownload(th); }

 private:
  // Handed to each session, where it decides who gets the body of a stream without segments or
  // size: the ICY recorder or WriteStreamChunk. Segmented bodies take the same path either way.
  bool record_icy_;
};

}  // namespace

void InstallHttpDownloadDrivers() { RegisterGeneralDriver(SchemeClassValues::Http, std::make_shared<THttpDriver>(false)); }

void InstallIcyStreamRecorder() { RegisterGeneralDriver(SchemeClassValues::Http, std::make_shared<THttpDriver>(true)); }

// The recorder gets a callback that captures this session, so that it can end the request itself.
// The session must therefore stay at one address for as long as the recorder may call it.
THttpDownload::THttpDownload(TVoskThread& th, bool recordIcy) : Icy(th.TaskNo, th.ConnNo), th_(th), record_icy_(recordIcy) {
  Icy.Abort = [this] { AbortRequest(); };
}

// Takes back the abort callback, so that the thread object, which outlives the session, keeps no
// hook from it.
THttpDownload::~THttpDownload() { th_.SetClientAbort(nullptr); }

void THttpDownload::AbortRequest() {
  // Counted even when there is no client, as before the first pass or after FreeClient.
  ++aborts_;
  if (HttpCli) HttpCli->AbortHttpRequest();
}

// A stop that was already recorded wins over the new state, since Outcome ends the run on Stopped
// but retries on Error.
void THttpDownload::SetConnStateUnlessStopped(int32_t state) {
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnAt(t, th_.ConnNo))
      if (c->ConnState != ConnStateValues::Stopped) c->ConnState = state;
  });
}

void THttpDownload::FreeClient() {
  // The abort callback goes before the client, so that the thread holds no callback for a client
  // being dropped.
  th_.SetClientAbort(nullptr);
  HttpCli.reset();
}

bool THttpDownload::IsLiveLength(const std::string& text) const {
  bool icy = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) { icy = t.Icy().IcyReply == 1; });
  return IsLiveLengthText(text, icy);
}

// Ends the task's other connections after a failure that concerns them all. They are marked
// Stopped first and interrupted in a second step: HandleDocData and HandleRequestDone ignore a
// connection in that state, so late events cannot overwrite it. Connections already Stopped or
// Finished are left alone.
void THttpDownload::StopOtherConnections() {
  std::vector<int32_t> others;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    for (size_t n = 0; n < t->PimDownLogs.size(); ++n) {
      int32_t c = static_cast<int32_t>(n + 1);
      SavePimDownLog& log = t->PimDownLogs[n];
      if (c == th_.ConnNo) continue;
      if (log.ConnState == ConnStateValues::Running || log.ConnState == ConnStateValues::Starting ||
          log.ConnState == ConnStateValues::Error) {
        log.ConnState = ConnStateValues::Stopped;
        others.push_back(c);
      }
    }
  });
  for (int32_t c : others) InterruptConnection(th_.TaskNo, c);
}

// Ends the whole task, not just this connection. FatalError is set before the abort because
// Outcome tests it first and then returns without a retry, whatever state the aborted request
// leaves behind.
void THttpDownload::FailTask(const std::string& text) {
  th_.Log(TaskLogKind::Error, text);
  SetTaskFailure(th_.TaskNo, text);
  FatalError = 1;
  th_.SetConnState(ConnStateValues::Error);
  StopOtherConnections();
  AbortRequest();
}

// ---- Small handlers ----

void THttpDownload::OnHttpCommand(THttpCli&, std::string& line) {
  if (Trim(line).empty()) return;
  bool streamMode = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) { streamMode = t.ReadStream().HttpStreamMode == 1; });
  if (streamMode) {
    // In stream mode, request lines containing one of these texts are left out of the task log.
    // The line itself is not changed.
    static const char* const kQuiet[] = {"SupportsMaximumASMBandwidth", "Connection: Keep-Alive", "Icy-MetaData",
                                         "GRID:", "Bandwidth:", "ClientID", "RegionData"};
    for (const char* q : kQuiet)
      if (Contains(line, q)) return;
  }
  th_.Log(TaskLogKind::Request, line);
}

void THttpDownload::OnHttpLocationChange(THttpCli& cli) {
  HandleLocationChange(cli.Location(), cli.Username, cli.Password, cli.TargetPort());
}

void THttpDownload::HandleLocationChange(const std::string& location, const std::string& user,
                                         const std::string& password, const std::string& port) {
  // Decides what a redirect means for the task. The lambda sets a flag, and the request is aborted
  // after WithTask has returned; a plain return inside the lambda leaves the flag false, so the
  // request goes on.
  const int32_t taskNo = th_.TaskNo;
  bool abort = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    if (location == t->SourceURL) {
      // The redirect leads back to the task's own address. The stored redirect is dropped, so a
      // retry starts from SourceURL again instead of following the circle.
      t->RedirectURL.clear();
      th_.SetConnState(ConnStateValues::Error);
      abort = true;
    } else if (location == t->RedirectURL) {
      return;
    } else if (StartsWithNoCase(Trim(t->RedirectURL), "FTP://") || RedirectKind == 3 || RedirectKind == 4) {
      // A redirect to FTP is already stored, or RedirectKind says the task goes elsewhere. This
      // also absorbs the second call that RunPasses makes after GetSync when HttpRelocated is set.
      return;
    } else {
      // The size known so far belonged to the old address; -1 stands for unknown until a reply
      // gives a new one.
      t->SetReply(&TTaskReplyPart::ServerSize, -1);
      int32_t prefix = GetUrlPrefixKind(Trim(location));
      if (prefix != upHttp && prefix != upFtp && prefix != upMmsu) {
        th_.Log(TaskLogKind::Error, TxtFindErrorOccured);
        SetConnStateUnlessStopped(ConnStateValues::Error);
        abort = true;
      } else if (th_.StartMode == StartModeValues::Fresh) {
        // Only a fresh start adopts the new address and may rename the file. On a resume or an
        // extra connection the stored redirect and names stay as they are, because data may
        // already lie under them.
        HttpRelocated = 0;
        ObjectSize = 0;
        std::string scheme, u, p, host, pt, path;
        ParseUrl(location, scheme, u, p, host, pt, path);
        std::string address = scheme + "://";
        // The login as it was sent: escaped so that the split of the address gives it back.
        if (!user.empty()) address += EscapeUrlLogin(user) + ":" + EscapeUrlLogin(password) + "@";
        address += host;
        if (port != "80" && !port.empty()) address += ":" + port;
        address += path;
        t->RedirectURL = address;
        t->RedirectProtocol = GetUrlProtocolKind(address);
        // A podcast episode whose subscription builds file names from the title or release date
        // keeps its name; the name in the redirect address must not replace it.
        bool keepsNames = false;
        if (t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID != 0) {
          WithTask(FindTaskById(t->ReadPodcast().PodcastTaskID), [&](DownTaskInfo& sub) {
            keepsNames = sub.Podcast().RenameByTitle || sub.Podcast().AddReleaseDate;
          });
        }
        // The redirect address supplies a file name only if it does not end in a slash and neither
        // the user nor a page title has given one.
        if (!location.empty() && location.back() != '/' && t->UserFileName.empty() && t->PageTitle.empty() &&
            !keepsNames) {
          std::string name = MakeSafeReplyName(MakeSaveNameFromUrl(t->RedirectURL));
          if (!name.empty()) NameFromReply(*t, name);
        }
        if (StartsWithNoCase(Trim(location), "FTP://")) {
          // HTTP cannot fetch this address. RedirectKind 1 makes Outcome post a restart and hand
          // the task on, and HttpRelocated keeps HandleHeaderEnd from treating the empty redirect
          // reply as a zero-length file.
          HttpRelocated = 1;
          RedirectKind = 1;
          abort = true;
        }
      }
    }
  });
  if (abort) AbortRequest();
}

// FileName from a name out of a reply (already made safe), with the time and date prefixes,
// and LocalPath from it, numbered while another task has the same path.
void THttpDownload::NameFromReply(DownTaskInfo& t, const std::string& name) {
  t.FileName = AddTimeDatePrefixes(name, TaskLocalNow(), th_.RunOptions.CBoxAddTimeToLocalFileName,
                                   th_.RunOptions.CBoxAddDateToLocalFileName);
  t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
  // Each round renames the task and looks again for another task with the same path. The limit of
  // 1000 keeps the loop from running without end should renaming never remove the clash.
  for (int guard = 0; guard < 1000 && FindSameLocalFileTask(th_.TaskNo - 1) > 0; ++guard) {
    std::string numbered;
    MakeUniqueLocalName(th_.TaskNo, numbered);
  }
}

void THttpDownload::OnHttpHeaderEnd(THttpCli&) { HandleHeaderEnd(); }

void THttpDownload::HandleHeaderEnd() {
  if (UpperCase(Copy(ReplyLocation, 0, 8)) == "HTTPS://" && !ContainsAudioShare(ReplyLocation)) {
    // A location that begins with https ends the connection unless it names the audio share host.
    // Outcome does not retry a Stopped connection.
    th_.SetConnState(ConnStateValues::Stopped);
    AbortRequest();
    return;
  }
  // An announced length of 0 means there is no body to wait for. The test for Running keeps a
  // state that an earlier handler set, such as Error, from being overwritten.
  if (ContentLength == 0 && HttpRelocated == 0 && th_.GetConnState() == ConnStateValues::Running) {
    th_.SetConnState(ConnStateValues::Stopped);
    AbortRequest();
  }
}

void THttpDownload::OnHttpRequestDone(THttpCli& cli, THttpRequest rq, uint16_t) {
  if (rq != httpGET) return;
  HandleRequestDone(cli.StatusCode());
}

void THttpDownload::HandleRequestDone(int32_t statusCode) {
  // Any state other than Running or Starting means that an earlier handler or a stop has already
  // settled the result, and the end of the request must not change it.
  const int32_t cs = th_.GetConnState();
  if (cs != ConnStateValues::Running && cs != ConnStateValues::Starting) return;
  bool abort = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    // With segments or a known size, the end of a good reply proves nothing about completeness, so
    // the state is left as it is and the loop judges it. Only a status of 0 or above 399 counts as
    // an error here.
    if (t->Resumable != 0 || t->ReadReply().ServerSize != -1) {
      if (statusCode == 0 || statusCode > 399) {
        if (t->ReadStream().HttpStreamMode == 1) return;
        th_.SetConnState(ConnStateValues::Error);
        if (t->StreamKind == StreamKindValues::Mp3Stream && !t->RedirectURL.empty()) {
          // Marks the mirror in use before the retry, in which RetryStep may ask
          // FindFirstOpenMirror for another. The number is checked because it counts from 1 and
          // the address may not be in the list.
          int32_t m = TVoskThread::FindMirror(th_.TaskNo, t->RedirectURL);
          if (m >= 1 && m <= static_cast<int32_t>(t->Mirrors.size())) t->Mirrors[static_cast<size_t>(m - 1)].MirrorState = 3;
        }
        if (RedirectKind == 1) PostStopConnection(th_.TaskNo, 0, th_.ConnNo);
      } else if (RedirectKind == 3 || RedirectKind == 4) {
        th_.SetConnState(ConnStateValues::Finished);
        abort = true;
      }
    } else {
      // Without size or segments the end of the reply is the only sign of completion, so having
      // received anything counts as finished. With nothing received, an MP3 mirror becomes an
      // error, which leads to a retry, while other kinds are stopped, which does not.
      if (t->StreamKind == StreamKindValues::Mp3Stream && !t->RedirectURL.empty()) {
        if (t->TotalSize > 0) {
          th_.SetConnState(ConnStateValues::Finished);
        } else {
          int32_t m = TVoskThread::FindMirror(th_.TaskNo, t->RedirectURL);
          if (m >= 1 && m <= static_cast<int32_t>(t->Mirrors.size())) t->Mirrors[static_cast<size_t>(m - 1)].MirrorState = 3;
          th_.SetConnState(ConnStateValues::Error);
        }
      } else {
        th_.SetConnState(t->TotalSize > 0 ? ConnStateValues::Finished : ConnStateValues::Stopped);
      }
      abort = true;
    }
  });
  if (abort) AbortRequest();
}

// ---- Body data ----

void THttpDownload::OnHttpDocData(THttpCli&, const char* buf, int32_t len) { HandleDocData(buf, len); }

void THttpDownload::HandleDocData(const char* buf, int32_t len) {
  if (AppClosing == 1 || len <= 0) return;
  bool segmentMode = false;
  // Data is dropped unless task and connection are both still running. An unknown task gives an
  // empty optional, which counts as not receiving.
  const std::optional<bool> receiving = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (t->ReadStream().MmshTransport != 0 || t->State != StateValues::Running) return false;
    if (th_.GetConnState() != ConnStateValues::Running) return false;
    segmentMode = t->Resumable != 0 || t->ReadReply().ServerSize != -1;
    return true;
  });
  if (!receiving.value_or(false)) return;
  if (!segmentMode) {
    if (record_icy_)
      Icy.OnDocData(buf, len);
    else
      WriteStreamChunk(buf, len);
    return;
  }
  // The cursor keeps the write position between chunks of one reply, which is why SetUpPass resets
  // it for each new client.
  const TSegmentOutcome out = WriteHttpChunk(th_.TaskNo, th_.ConnNo, buf, len, th_.RunOptions.MinDataBlock, cursor_);
  for (const auto& line : out.Log) th_.Log(line.first, line.second);
  if (out.WriteFailed) {
    std::string path;
    WithTask(th_.TaskNo, [&](DownTaskInfo& t) { path = TempPathOf(t.LocalPath); });
    std::string why = out.WriteError != 0 ? std::string(": ") + std::strerror(out.WriteError) : std::string();
    FailTask("Failed to write file: " + path + why);
  } else if (out.RangeEnded) {
    // The connection's range is full, but the request has no upper limit and the server would go
    // on sending, so it is aborted. ReConnFlag tells Outcome whether a new range waits to be
    // fetched in another pass.
    th_.ReConnFlag = out.NewRange ? 1 : 0;
    AbortRequest();
  }
}

// A plain stream without ICY metadata, written in order as it comes.
void THttpDownload::WriteStreamChunk(const char* buf, int32_t len) {
  bool failed = false;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    // The file is created on the first chunk and not on connecting. The flag keeps later chunks
    // from creating it again, which would cut off what is already written.
    if (Icy.StreamFileCreated == 0) {
      Icy.StreamFileCreated = 1;
      t->TaskTime = FormatTaskTime(TaskLocalNow());
      t->LiveStream = TFileStream::Open(TempPathOf(t->LocalPath), TFileStream::Mode::Create);
    }
    if (SavePimDownLog* c = ConnAt(t, th_.ConnNo)) c->LastTick = GetTickCount64();
    if (!t->LiveStream) {
      th_.SetConnState(ConnStateValues::Stopped);
      failed = true;
    } else if (!t->LiveStream->Write(buf, static_cast<size_t>(len))) {
      failed = true;
    } else {
      // The counters grow only after a successful write. TotalSize has no announced value here and
      // simply follows the data: starting from 0, chunks of 4096 and 1000 bytes make it 5096.
      // HandleRequestDone and OnRequestFailed read a value above 0 as proof that something
      // arrived.
      TotalRecvBytes += len;
      t->TotalSize += len;
      t->BytesReceived += len;
      UpdateTaskPercent(*t);
      t->FileAllocSize = t->TotalSize;
    }
  });
  if (!known) return;
  if (failed) FailTask("Failed to write file");
}

// ---- The session ----

bool THttpDownload::SetUpPass() {
  // Prepares one request; false means that none is to be sent and the run ends. Later steps
  // override earlier ones, so their order matters: segment choice, new client, agent and cookie,
  // proxy, address, file growth, range, and custom headers last.
  const int32_t taskNo = th_.TaskNo;
  bool audioShare = false;
  if (!WithTask(taskNo, [&](DownTaskInfo& t) { audioShare = ContainsAudioShare(t.SourceURL); })) return false;
  Address = SplitTaskUrl(taskNo, th_.RunOptions);
  const std::optional<bool> toFetch = WithTask(taskNo, [&](DownTaskInfo* t) {
    t->Icy().IcyReply = 0;
    HttpRelocated = 0;
    th_.SetConnState(ConnStateValues::Starting);
    ++pass_;
    SavePimDownLog* conn = ConnAt(t, th_.ConnNo);
    // SegmentNo counts from 1 and seg_ from 0: SegmentNo 3 gives index 2. A SegmentNo of 0 gives
    // -1, for which SegAt finds nothing.
    const int32_t segNo = conn ? conn->SegmentNo : 0;
    if (th_.StartMode == StartModeValues::Fresh || th_.StartMode == StartModeValues::Resume) {
      // A fresh or resumed start begins with the first segment, unless the connection is
      // reconnecting for a range it has been given.
      seg_ = th_.ReConnFlag ? segNo - 1 : 0;
    } else {
      ObjectSize = 0;
      th_.ReConnFlag = 0;
      seg_ = segNo - 1;
      TDownSegmentInfo* s = SegAt(t, seg_);
      // Nothing to fetch: the segment was taken over, is done, or the run has ended.
      if (s == nullptr || s->SegConnNo != th_.ConnNo || s->SegStart > s->SegEnd || t->State != StateValues::Running) {
        th_.SetConnState(ConnStateValues::Stopped);
        return false;
      }
      // SegCurPos counts from SegStart, and the request will begin at SegStart, so the position
      // within the segment starts at 0.
      s->SegCurPos = 0;
      s->SegState = 0;
    }
    return true;
  });
  if (!toFetch.value_or(false)) return false;
  th_.StampLastTick();

  FreeClient();
  cursor_ = THttpWriteCursor{};
  HttpCli = std::make_shared<THttpCli>();
  THttpCli& cli = *HttpCli;
  // The abort callback holds the client weakly: it does not keep a replaced client alive, and an
  // abort that comes after the client is gone does nothing. The lock keeps the client in being
  // during the call.
  std::weak_ptr<THttpCli> weak = HttpCli;
  th_.SetClientAbort([weak] {
    if (auto c = weak.lock()) c->AbortHttpRequest();
  });
  cli.SetMultiThreaded(true);
  cli.OnCommand = [this](THttpCli& c, std::string& s) { OnHttpCommand(c, s); };
  cli.OnHeaderData = [this](THttpCli& c) { OnHttpHeaderData(c); };
  cli.OnDocData = [this](THttpCli& c, const char* b, int32_t n) { OnHttpDocData(c, b, n); };
  cli.OnDocBegin = [this](THttpCli& c) { OnHttpDocBegin(c); };
  cli.OnRequestDone = [this](THttpCli& c, THttpRequest r, uint16_t e) { OnHttpRequestDone(c, r, e); };
  cli.OnHeaderEnd = [this](THttpCli& c) { OnHttpHeaderEnd(c); };
  cli.OnCookie = [](THttpCli&, const std::string&, bool&) {};
  cli.OnLocationChange = [this](THttpCli& c) { OnHttpLocationChange(c); };
  cli.Accept = "*/*";

  std::string sourceUrl;
  std::string logLine;
  const std::optional<bool> toSend = WithTask(taskNo, [&](DownTaskInfo* t) {
    cli.HTTPStream = t->ReadStream().HttpStreamMode;
    sourceUrl = t->SourceURL;
    const uint8_t kind = t->StreamKind;
    // Cookie.
    if (kind == StreamKindValues::FlashVideo) t->Headers().Cookie.clear();
    // Order of choice: the task's own cookie, then the built-in one for flash video, then the one
    // from GetIeCookies. Flash video had its own cookie cleared just above, so it gets the
    // built-in one unless custom headers replace it later.
    if (!t->Headers().Cookie.empty())
      cli.Cookie = t->Headers().Cookie;
    else if (kind == StreamKindValues::FlashVideo)
      cli.Cookie = kFlashVideoCookie;
    else
      cli.Cookie = GetIeCookies(t->SourceURL);
    cli.Port = Address.Port;
    if (t->ReadStream().HttpStreamMode == 1) {
      cli.Icy_MetaData = "1";
      cli.Bandwidth = 786432;
      cli.ClientID = "WinNT_5.0_6.0.11.853_RealPlayer_RN10PD_en-US_686";
      cli.GUID = "00000000-0000-0000-0000-000000000000";
      cli.RegionData = "0";
      cli.SupportsMaximumASMBandwidth = "1";
      cli.AcceptLanguage = "en-US, en, *";
      cli.Accept_Encoding = "gzip";
    }
    // User agent.
    if (kind == StreamKindValues::Mp3Stream) {
      cli.Agent = kMp3Agent;
      // Asks the server to mix titles into the audio data, as ICY servers do on this header.
      cli.Icy_MetaData = "1";
    } else {
      if (!t->Headers().UserAgent.empty()) {
        cli.Agent = t->Headers().UserAgent;
        if (Contains(LowerCase(t->Headers().UserAgent), "nsplayer")) {
          cli.Pragmarate = kPragmaRate;
          cli.xClientGUID = kClientGuid;
        }
      } else {
        cli.Agent = kGeneralAgent;
      }
      // Comes after the task's own user agent and replaces it: stream mode and flash video need
      // their fixed agents. The audio share agent below replaces these in turn.
      if (t->ReadStream().HttpStreamMode == 1)
        cli.Agent = kStreamModeAgent;
      else if (kind == StreamKindValues::FlashVideo)
        cli.Agent = kFlashAgent;
    }
    if (audioShare) cli.Agent = kAudioShareAgent;
    // Zero-length retry.
    if (pass_ > 1 && th_.StartMode == StartModeValues::Fresh && ZeroLength) {
      // The first pass of a fresh start found zero length. An .ASX address is asked again under a
      // media player's agent; for other files a second request would bring nothing new, so the run
      // stops without one.
      if (UpperExtOf(t->FileName) == ".ASX") {
        cli.Agent = kMediaPlayerAgent;
      } else {
        th_.Log(TaskLogKind::Error, "File length equal to zero, download end.");
        th_.ReConnFlag = 0;
        th_.SetConnState(ConnStateValues::Stopped);
        return false;
      }
    }
    // Proxy.
    const TRunOptions& o = th_.RunOptions;
    if (o.UseProxyInHTTP) {
      cli.Proxy = o.HTTPProxyServer;
      cli.ProxyPort = o.HTTPProxyPort;
      if (!o.HTTPProxyUser.empty()) {
        cli.ProxyUsername = o.HTTPProxyUser;
        cli.ProxyPassword = o.HTTPProxyPass;
        // The user name is logged, but the password is shown as asterisks.
        th_.Log(TaskLogKind::Info, TxtConnConnectingProxyServer + "(" + o.HTTPProxyServer + ":" + o.HTTPProxyPort +
                                       ") - (" + o.HTTPProxyUser + ": ******)");
      } else {
        th_.Log(TaskLogKind::Info,
                TxtConnConnectingProxyServer + "(" + o.HTTPProxyServer + ":" + o.HTTPProxyPort + ")");
      }
    }
    // Address and referrer.
    const std::string lowerSource = LowerCase(t->SourceURL);
    bool audioPage = false;
    if (!AudioShareHost.empty()) {
      std::string host = LowerCase(AudioShareHost);
      std::string bare = StartsWith(host, "www.") ? host.substr(4) : host;
      audioPage = Contains(lowerSource, "http://" + host + "/") || Contains(lowerSource, "http://" + bare + "/");
    }
    if ((kind == StreamKindValues::FlashVideo && !t->MediaURL.empty()) ||
        (kind == StreamKindValues::GeneralFile && audioPage && !t->MediaURL.empty())) {
      // A redirect already followed takes precedence over the media address. The referrer is the
      // task's own if it is not blank, otherwise the base of the address being fetched.
      const std::string address = !t->RedirectURL.empty() ? t->RedirectURL : t->MediaURL;
      cli.URL = TVoskThread::EscapeUrl(address);
      cli.Reference = !Trim(t->Headers().Referer).empty() ? Trim(t->Headers().Referer) : GetBaseUrl(address);
    } else {
      if (!t->RedirectURL.empty()) {
        cli.URL = TVoskThread::EscapeUrl(t->RedirectURL);
        cli.Reference = !Trim(t->Headers().Referer).empty() ? Trim(t->Headers().Referer) : GetBaseUrl(t->RedirectURL);
      } else if (StartsWith(t->CategoryKey, "!") && !t->StationURL.empty()) {
        cli.URL = TVoskThread::EscapeUrl(t->StationURL);
        cli.Reference = !Trim(t->Headers().Referer).empty() ? Trim(t->Headers().Referer) : GetBaseUrl(t->StationURL);
      } else {
        cli.URL = TVoskThread::EscapeUrl(t->SourceURL);
        // The original address gets no made-up referrer: the task's own is sent as it is, even
        // when empty.
        cli.Reference = t->Headers().Referer;
      }
      if (!VideoSiteHost.empty() && Contains(t->SourceURL, VideoSiteHost)) cli.Reference.clear();
    }
    cli.Username = Address.User;
    cli.Password = Address.Password;
    cli.NoCache = !audioShare;
    return true;
  });
  if (!toSend.value_or(false)) return false;

  // The object's size changed on a resume: the temporary file grows to the new size.
  {
    bool grow = false;
    std::string temp;
    int64_t total = 0;
    WithTask(taskNo, [&](DownTaskInfo* t) {
      // Growth applies only to a first resume pass with no segments left, where the whole old size
      // has been fetched and just the added part is missing.
      grow = th_.StartMode == StartModeValues::Resume && !th_.ReConnFlag && t->SegmentQuan == 0 &&
             t->TotalSize != t->FileAllocSize;
      temp = TempPathOf(t->LocalPath);
      total = t->TotalSize;
    });
    if (grow) {
      if (!PrepareLocalFile(taskNo, th_.ConnNo, temp, total, th_.RunOptions, true)) {
        th_.SetConnState(ConnStateValues::Error);
        return false;
      }
      WithTask(taskNo, [&](DownTaskInfo* t) {
        TDownSegmentInfo s;
        // The one new segment covers exactly the added bytes: growing from 1000 to 1500 gives 1000
        // to 1499, with both ends included. FileAllocSize must be raised last, since the start is
        // taken from its old value.
        s.SegStart = t->FileAllocSize;
        s.SegEnd = t->TotalSize - 1;
        t->Segments.assign(1, s);
        t->SegmentQuan = 1;
        t->FileAllocSize = t->TotalSize;
      });
    }
  }

  // Range.
  WithTask(taskNo, [&](DownTaskInfo* t) {
    cli.ContentRangeBegin.clear();
    if (th_.StartMode == StartModeValues::Fresh && !th_.ReConnFlag) {
      // ClipStart counts from 1 and the range from 0, so a ClipStart of 1001 asks for bytes from
      // 1000 on.
      if (!t->Login().ZipEntryName.empty()) cli.ContentRangeBegin = std::to_string(t->ReadStream().ClipStart - 1);
    } else if (TDownSegmentInfo* s = SegAt(t, seg_)) {
      // A segment that starts at 0 needs no range header; the plain request already begins there.
      if (s->SegStart > 0) cli.ContentRangeBegin = std::to_string(s->SegStart);
    }
    // The end is left open. The segment's end is enforced while writing, where RangeEnded aborts
    // the request, so a segment can change its end during the transfer.
    cli.ContentRangeEnd.clear();
    range_sent_ = !cli.ContentRangeBegin.empty();
    range_begin_ = range_sent_ ? std::stoll(cli.ContentRangeBegin) : 0;
    // Clears what the last reply said, so that its values are not mistaken for those of the new
    // one; -1 stands for not given.
    reply_first_ = reply_last_ = reply_total_ = -1;
    reply_etag_.clear();
    reply_last_modified_.clear();
    // If-Range makes the server send the part only if the object still matches the stored
    // validator, and the whole object otherwise. This keeps bytes of two versions from being
    // joined in one file. A fresh start has no earlier data to protect.
    if (range_sent_ && !(th_.StartMode == StartModeValues::Fresh && !th_.ReConnFlag)) cli.IfRange = t->HttpValidator;
    ReplyLocation.clear();
    // Custom headers must come last: they replace the values chosen above, including those left
    // empty. The range and If-Range are not touched.
    if (t->Headers().CustomHeaders == 1) {
      cli.Accept = t->Headers().AcceptHeader;
      cli.Agent = t->Headers().UserAgent;
      cli.Cookie = t->Headers().Cookie;
      cli.AcceptLanguage = t->Headers().AcceptLanguage;
      cli.Accept_Encoding = t->Headers().AcceptEncoding;
      cli.AcceptCharset = t->Headers().AcceptCharset;
      cli.MustConnection = t->Headers().ConnectionHeader;
      cli.Keep_Alive = t->Headers().KeepAliveHeader;
      cli.Reference = t->Headers().Referer;
    }
  });
  th_.Log(TaskLogKind::Info, TxtConnConnectingDownloadObject + ": (" + Address.Host + ":" + Address.Port + ")");
  // A stop that arrived during the preparation is noticed here, before a request goes out.
  return th_.GetConnState() != ConnStateValues::Stopped;
}

TSessionEnd THttpDownload::Run() {
  RunPasses();
  return HandedOn ? TSessionEnd::HandedOn : TSessionEnd::Ended;
}

void THttpDownload::RunPasses() {
  const int32_t taskNo = th_.TaskNo;
  // Extra connections leave the failure text alone, since it may come from another connection of
  // the same running task.
  if (th_.StartMode == StartModeValues::Fresh || th_.StartMode == StartModeValues::Resume)
    ClearTaskFailure(taskNo);
  if (th_.StartMode == StartModeValues::Fresh) {
    std::string path;
    WithTask(taskNo, [&](DownTaskInfo& t) { path = t.LocalPath; });
    // A fresh start must not overwrite a file that already exists under the task's name, so the
    // task is given a new one first.
    if (!path.empty() && PathExists(path)) {
      std::string numbered;
      MakeUniqueLocalName(taskNo, numbered);
    }
  }
  pass_ = 0;
  seg_ = 0;
  while (true) {
    if (!SetUpPass()) return;
    // The request.
    th_.StampLastTick();
    th_.CurActivity = ActivityValues::HttpTransfer;
    Icy.BeginRequest();
    try {
      HttpCli->GetSync();
      th_.StampLastTick();
      // GetSync returned normally, yet no handler has marked the connection finished: the reply
      // ended early. The text is kept for GiveUp in case the retries run out.
      if (th_.GetConnState() == ConnStateValues::Running) last_error_ = "Connection closed before the end of the data";
      if (RedirectKind != 3 && RedirectKind != 4 && HttpRelocated) OnHttpLocationChange(*HttpCli);
    } catch (const EHttpException& e) {
      th_.StampLastTick();
      const int32_t status = HttpCli ? HttpCli->StatusCode() : 0;
      // With reply headers the server did answer, so the status goes in front, as in "HTTP 404"
      // followed by the message. Without them the failure lies in the connection, and a status
      // would mislead.
      if (!HttpCli || !HttpCli->ReplyHeaders().empty())
        last_error_ = "HTTP " + std::to_string(status) + " " + e.what();
      else
        last_error_ = e.what();
      // A chain of relocations without end is no passing fault: no retry.
      if (HttpCli && HttpCli->TooManyRelocations())
        FailTask(TxtConnRedirectError);
      else if (HttpCli && HttpCli->ReplyFailed())
        th_.Log(TaskLogKind::Error, e.what());
      OnRequestFailed();
    } catch (...) {
      th_.StampLastTick();
      OnRequestFailed();
    }
    if (Outcome() == PassEnd::Return) return;
  }
}

// The request raised (a failure of the client, a status above 399, or an abort): an error unless
// the connection already stopped or finished; a stream without size that received something
// counts as finished.
void THttpDownload::OnRequestFailed() {
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    const int32_t cs = th_.GetConnState();
    if (cs != ConnStateValues::Stopped && cs != ConnStateValues::Finished) th_.SetConnState(ConnStateValues::Error);
    // Runs after the line above and overrides it, even for Stopped: a stream without a size has no
    // other end than being cut off. A fatal error, such as a failed write, is the exception.
    if (t->Resumable == 0 && t->TotalSize > 0 && t->ReadReply().ServerSize == -1 && FatalError == 0)
      th_.SetConnState(ConnStateValues::Finished);
  });
}

THttpDownload::PassEnd THttpDownload::Outcome() {
  const int32_t taskNo = th_.TaskNo;
  // The order of the checks matters: a fatal error beats a redirect, and a redirect beats the
  // connection state. The state is read again after PlaylistCheck, which may change it.
  if (FatalError) {
    FreeClient();
    return PassEnd::Return;
  }
  if (RedirectKind == 1 || RedirectKind == 3 || RedirectKind == 4) {
    th_.SetConnState(ConnStateValues::Stopped);
    // Tells the caller through Run that the posted restart now carries the task on, so this
    // session's end is not the end of the download.
    HandedOn = true;
    th_.PostRestart(1, th_.StartMode);
    return PassEnd::Return;
  }
  {
    bool check = false;
    WithTask(taskNo, [&](DownTaskInfo* t) {
      // The check runs only while no redirect is stored. Once a mirror from such a list is in use,
      // its reply is taken for the stream itself.
      check = t->StreamKind == StreamKindValues::Mp3Stream && th_.GetConnState() == ConnStateValues::Finished &&
              t->RedirectURL.empty();
    });
    if (check) PlaylistCheck();
  }
  const int32_t cs = th_.GetConnState();
  if (cs == ConnStateValues::Stopped) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    std::string text = TxtConnDownloadCanceled;
    WithTask(taskNo, [&](DownTaskInfo* t) {
      if (t->Resumable == 1) {
        if (!t->Segments.empty()) {
          // The segment's bounds are brought up to date before the position is logged. The
          // position is absolute: SegStart 1000 and SegCurPos 500 give 1500.
          AdvanceSegment(taskNo, seg_);
          if (TDownSegmentInfo* s = SegAt(t, seg_))
            text += ", " + std::to_string(s->SegStart + s->SegCurPos) + " " + TxtAddBytes;
        }
        if (SavePimDownLog* c = ConnAt(t, th_.ConnNo)) c->ConnStream.reset();
      }
      th_.Log(TaskLogKind::Info, text);
    });
    return PassEnd::Return;
  }
  if (cs == ConnStateValues::Finished) {
    bool resumable = false;
    bool more = false;
    WithTask(taskNo, [&](DownTaskInfo* t) {
      resumable = t->Resumable != 0;
      if (TDownSegmentInfo* s = SegAt(t, seg_)) more = s->SegStart <= s->SegEnd;
    });
    if (resumable) FreeClient();
    // This range is done but the connection has been given another. The pass count starts again
    // because this is progress and not a retry, and Extra makes SetUpPass take the segment from
    // SegmentNo.
    if (th_.ReConnFlag && more) {
      pass_ = 0;
      RedirectKind = 0;
      th_.StartMode = StartModeValues::Extra;
      return PassEnd::NextPass;
    }
    return PassEnd::Return;
  }
  if (cs == ConnStateValues::Running || cs == ConnStateValues::Error) return RetryStep();
  // The request ended without a body and no handler decided: wait like any retry, so that a
  // server answering so is not asked again at once. The first zero-length answer of a fresh
  // start goes on at once (the next pass decides without a request, or asks once more).
  if (ZeroLength && th_.StartMode == StartModeValues::Fresh && !zero_length_waited_) {
    zero_length_waited_ = true;
    return LoopControl();
  }
  th_.Log(TaskLogKind::Info, RetryWaitText(TxtConnErrorWait, th_.RunOptions.RetryWaitTime, TxtConnRetry));
  // A true result from the wait ends the run instead of starting another pass.
  if (th_.RetryWaitDefault()) return PassEnd::Return;
  return LoopControl();
}

THttpDownload::PassEnd THttpDownload::RetryStep() {
  const int32_t taskNo = th_.TaskNo;
  bool resumable = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    // Lets an MP3 task that has just got its mirror list go through the clean-up for resumable
    // tasks below.
    if (t->StreamKind == StreamKindValues::Mp3Stream && t->MirrorQuan > 0 && t->RedirectURL.empty() && t->Resumable == 0)
      t->Resumable = 1;
    resumable = t->Resumable != 0;
  });
  if (resumable) {
    FreeClient();
    // The client is dropped first, then the segment is moved up to what has arrived, so that the
    // retry asks only for the rest.
    AdvanceSegment(taskNo, seg_);
    WithTask(taskNo, [&](DownTaskInfo* t) {
      if (SavePimDownLog* c = ConnAt(t, th_.ConnNo)) c->ConnStream.reset();
    });
  }
  if (FatalError) return PassEnd::Return;
  th_.Log(TaskLogKind::Info, RetryWaitText(TxtConnErrorWait, th_.RunOptions.RetryWaitTime, TxtConnRetry));
  if (th_.RetryWaitDefault()) return PassEnd::Return;
  // Once segments are planned, a fresh start would begin from the first one again. As Extra, the
  // next pass continues with this connection's own segment.
  if (SegmentsPlanned) th_.StartMode = StartModeValues::Extra;
  const auto ended = WithTask(taskNo, [&](DownTaskInfo* t) -> std::optional<PassEnd> {
    if (t->StreamKind == StreamKindValues::RealMedia && t->ConfirmedProtocol == 0) {
      // These two returns bypass LoopControl, so the retry limit does not apply here: the run ends
      // at once unless a reconnection was asked for.
      if (!th_.ReConnFlag) return PassEnd::Return;
      return PassEnd::NextPass;
    }
    if (t->StreamKind == StreamKindValues::Mp3Stream) {
      bool reset = false;
      if (t->RedirectURL.empty() && t->MirrorQuan > 0 && !t->Mirrors.empty()) {
        // Follows a successful PlaylistCheck: the address was a list, and the first mirror becomes
        // the address to fetch.
        t->RedirectURL = t->Mirrors[0].MirrorURL;
        reset = true;
      } else if (t->TotalSize == 0 && t->MirrorQuan > 0) {
        // Nothing has been received so far, so another mirror is tried. If none is open, the
        // connection stops.
        int32_t k = TVoskThread::FindFirstOpenMirror(taskNo);
        if (k < 1 || k > static_cast<int32_t>(t->Mirrors.size())) {
          th_.SetConnState(ConnStateValues::Stopped);
          return PassEnd::Return;
        }
        t->RedirectURL = t->Mirrors[static_cast<size_t>(k - 1)].MirrorURL;
        th_.SetConnState(ConnStateValues::Error);
        reset = true;
      }
      if (reset) {
        // Sizes, segments and flags described the old address or the text of the list. They are
        // cleared together so that the mirror is fetched as a new object from its first byte.
        t->SetReply(&TTaskReplyPart::ServerSize, -1);
        th_.StartMode = StartModeValues::Fresh;
        ObjectSize = 0;
        th_.ReConnFlag = 0;
        t->SegmentQuan = 0;
        t->Segments.clear();
        t->TotalSize = 0;
        t->BytesReceived = 0;
      }
    }
    return std::nullopt;
  });
  // The outer optional is empty if the task is gone, the inner one if nothing was decided. Both
  // cases go on to the retry limit.
  if (ended && *ended) return **ended;
  return LoopControl();
}

THttpDownload::PassEnd THttpDownload::LoopControl() {
  // The limit holds only when NoLimitRetryQuan is 1. With MaxReConnQuan 5, passes 1 to 4 lead to
  // another one and pass 5 gives up, unless ReConnFlag asks for a further range.
  if (th_.RunOptions.NoLimitRetryQuan != 1) return PassEnd::NextPass;
  if (pass_ < th_.RunOptions.MaxReConnQuan) return PassEnd::NextPass;
  if (th_.ReConnFlag) return PassEnd::NextPass;
  GiveUp();
  return PassEnd::Return;
}

// The retries are used up while the connection still fails: the run ends in error, saying why
// (unless the other connections complete the object after all).
void THttpDownload::GiveUp() {
  const int32_t cs = th_.GetConnState();
  if (cs != ConnStateValues::Running && cs != ConnStateValues::Error && cs != ConnStateValues::Starting) return;
  SetTaskFailure(th_.TaskNo, last_error_.empty() ? TxtFindErrorOccured : last_error_);
}

// Unlike FailTask, this leaves the other connections running and keeps a Stopped state. FatalError
// still ends this session without a retry.
void THttpDownload::Refuse(const std::string& text) {
  th_.Log(TaskLogKind::Error, text);
  SetTaskFailure(th_.TaskNo, text);
  SetConnStateUnlessStopped(ConnStateValues::Error);
  FatalError = 1;
  AbortRequest();
}

// An MP3-stream address that answered with a short text listing addresses: they become mirrors.
void THttpDownload::PlaylistCheck() {
  const int32_t taskNo = th_.TaskNo;
  std::string temp;
  bool split = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    // The stream is closed before the file is read back as text, so that its content is complete
    // on disk.
    t->LiveStream.reset();
    temp = TempPathOf(t->LocalPath);
    // Once a title has split the recording, the file holds the last song alone (empty when Stop
    // came right after its title): the reply was audio.
    split = t->Icy().Mp3SongQuan > 1;
  });
  if (split || !PathExists(temp) || !IsTextFile(temp)) return;
  const std::vector<std::string> found = ReadTextAnswerAddresses(temp);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    // The old mirrors are replaced, and MirrorQuan is kept equal to the length of the list, as
    // RetryStep tests both.
    t->Mirrors.clear();
    t->MirrorQuan = 0;
    for (const std::string& a : found) {
      TVoskThread::AddTaskLog(taskNo - 1, 0, TaskLogKind::Success, "    " + TxtConnGetURL + ": " + a);
      TMirrorInfo m;
      m.MirrorURL = a;
      t->Mirrors.push_back(m);
      t->MirrorQuan += 1;
    }
    if (found.empty()) {
      // Text without any address is neither audio nor a list. The task is stopped, and its
      // counters are cleared so that the text does not pass for received data.
      th_.SetConnState(ConnStateValues::Stopped);
      t->SegmentQuan = 0;
      t->Segments.clear();
      t->TotalSize = 0;
      t->BytesReceived = 0;
    } else {
      // Error is used here to go on: Outcome passes it to RetryStep, which takes the first mirror
      // as the new address.
      th_.SetConnState(ConnStateValues::Error);
    }
  });
  // The shown task's mirror list follows its new mirrors.
  if (known && SelTaskNo.load() == taskNo)
    ViewRequest([taskNo, found](MirrorListRequests& v) { v.ShowMirrorRows(taskNo, found); });
  ::unlink(temp.c_str());
}
