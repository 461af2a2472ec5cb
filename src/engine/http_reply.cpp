/*
 * Reads an HTTP reply for the download driver in two stages. While the connection is starting,
 * each header line goes through HandleHeaderLine, which stores sizes, validators, names and
 * redirects in the session or the task, and may end the request. When the body begins,
 * HandleDocBegin judges what the lines left behind and takes the connection to a new stream, a new
 * file of known size, or the checks of a resumed or extra connection. The stages share ObjectSize,
 * ContentLength and the Content-Range and validator fields, so the body stage relies on the lines
 * having been read first. The free functions at the top are the text parsers both stages lean on,
 * and report bad input through their return value.
 */
#include "engine/http_reply.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "actions/add_task.h"
#include "engine/download_completion.h"
#include "engine/http_download.h"
#include "engine/http_segments.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_stream.h"
#include "platform/path_policy.h"
#include "platform/utf8_text.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/system_helpers.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"

using namespace sqtext;

bool IsLiveLengthText(const std::string& line, bool icyReply) {
  if (icyReply || Contains(line, "2147483647")) return true;
  int64_t length = 0;
  return ParseReplySize(HeaderValueOf(line), length) && length == IcecastLiveLength;
}

// The code stands after the nine characters of "HTTP/1.1 ": "HTTP/1.1 206 Partial Content" gives
// 206. Text that is not a number gives 0.
int32_t HttpStatusOfLine(const std::string& line) { return ReplyIntOrZero(Trim(Copy(line, 9, 3))); }

// Ten characters reach just to the first digit of the status, so "HTTP/1.1 404 NOT FOUND" is cut
// to "HTTP/1.1 4" and matches. The line must come trimmed and in upper case.
bool IsHttpErrorStatusLine(const std::string& upperTrimmed) {
  const std::string head = Copy(upperTrimmed, 0, 10);
  return head == "HTTP/1.0 4" || head == "HTTP/1.1 4" || head == "HTTP/1.0 5" || head == "HTTP/1.1 5";
}

std::string HeaderValueOf(const std::string& line) {
  size_t c = line.find(':');
  if (c == std::string::npos) return {};
  return Trim(Copy(line, c + 1));
}

// Accepts plain digits only: no sign, no blanks, no empty text. On failure value is left as it
// was, so callers must look at the result.
bool ParseReplySize(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Tested before multiplying, as signed overflow is undefined. With v at 922337203685477580 a
    // last digit 7 still fits and gives the largest int64_t, while 8 is refused.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

// Reads a small signed number where 0 may stand for "none". Blanks around it and one leading sign
// are accepted; another character, or a magnitude above the 32-bit maximum, turns the whole result
// into 0 rather than a partial number.
int32_t ReplyIntOrZero(const std::string& text) {
  std::string t = Trim(text);
  bool negative = false;
  size_t i = 0;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return 0;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    // Tested after each digit, which also keeps v far from the int64_t limit however long the text
    // is.
    if (v > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
  first = last = total = -1;
  std::string v = Trim(value);
  if (!StartsWithNoCase(v, "bytes")) return false;
  v = Trim(Copy(v, 5));
  const size_t dash = v.find('-');
  const size_t slash = v.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
  int64_t f = 0, l = 0, t = -1;
  if (!ParseReplySize(Trim(v.substr(0, dash)), f) || !ParseReplySize(Trim(v.substr(dash + 1, slash - dash - 1)), l))
    return false;
  const std::string totalText = Trim(v.substr(slash + 1));
  if (totalText != "*" && !ParseReplySize(totalText, t)) return false;
  // Both ends are inclusive, so the last byte of a 1000-byte object is 999 and a last of 1000 is
  // refused.
  if (l < f || (t >= 0 && l >= t)) return false;
  first = f;
  last = l;
  total = t;
  return true;
}

// Takes what follows the first "=" up to the next semicolon: attachment; filename=a.mp3; size=5
// gives a.mp3. Quotes are not removed here; MakeSafeReplyName works on the result.
std::string DispositionNameOf(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  std::string name = Trim(Copy(line, eq + 1));
  size_t semi = name.find(';');
  if (semi != std::string::npos) name = Trim(name.substr(0, semi));
  return name;
}

std::string MakeSafeReplyName(const std::string& text) {
  // Read as UTF-8 and without control characters (C1 too) before the dots are looked at.
  std::string r = sqtext::UndeclaredToName(MakeSafeName(text));
  while (r.find("..") != std::string::npos) r = ReplaceAll(r, "..", ".");
  // Leading dots go last, because shortening and trimming can change how the name begins. The
  // result can be empty, and callers test for that.
  return WithoutLeadingDots(Trim(sqtext::ShortenFileName(r)));
}

// The time is put on first and the date in front of it, so with both options the order is date,
// time, name.
std::string AddTimeDatePrefixes(const std::string& name, const std::tm& now, bool addTime, bool addDate) {
  std::string n = name;
  if (addTime) n = FormatTaskClock(now) + "-" + n;
  if (addDate) n = FormatTaskDate(now) + "-" + n;
  // Fitted after the prefixes are on, since they count towards the length of the name.
  return sqtext::FitFileName(n);
}

// The last slash of the path is dropped together with what follows it, so a caller that appends a
// relative name has to supply the slash.
std::string GetBaseUrl(const std::string& url) {
  std::string scheme, user, password, host, port, path;
  ParseUrl(url, scheme, user, password, host, port, path);
  std::string dir;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = path.substr(0, slash);
  return "http://" + host + dir;
}

// The dot is part of the result: "song.mp3" gives ".MP3". A dot before the last slash belongs to a
// folder, so "a.b/song" gives an empty text.
std::string UpperExtOf(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return UpperCase(name.substr(dot));
}

// ---- The driver's reply handlers ----

namespace {

// The text after the first ":", untrimmed.
std::string TextAfterColon(const std::string& line) {
  size_t c = line.find(':');
  return c == std::string::npos ? std::string() : Copy(line, c + 1);
}

using Lock = std::lock_guard<TCriticalSection>;

constexpr int64_t kPreSizeStep = 524288000;  // 500 MiB

// Types a media check accepts as streaming. They are searched for inside the lower-cased
// Content-Type, so parameters after the type do no harm, and new entries must be in lower case.
const char* const kStreamingTypes[] = {"video/x-ms-asf",        "application/vnd.ms.wms-hdr.asfv1",
                                       "application/smil",      "application/vnd.rn-realmedia",
                                       "audio/x-pn-realaudio-plugin", "audio/x-pn-realaudio"};

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Creates the missing folders one level at a time: "/a/b" tries "/a", then "/a/b". An empty folder
// counts as success.
bool ForceFolders(const std::string& folder) {
  if (folder.empty()) return true;
  std::string path;
  size_t i = 0;
  while (i <= folder.size()) {
    size_t slash = folder.find('/', i);
    path = slash == std::string::npos ? folder : folder.substr(0, slash);
    // The second look after a failed mkdir accepts a folder that another thread or program made in
    // between.
    if (!path.empty() && !PathExists(path) && ::mkdir(path.c_str(), 0755) != 0 && !PathExists(path)) return false;
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  // The loop only asks whether a path exists; this refuses a plain file that has the folder's
  // name.
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void THttpDownload::OnHttpHeaderData(THttpCli& cli) { HandleHeaderLine(cli.LastLine()); }

// Takes one header line and acts on it with the task held by WithTask. Steps that must not run in
// there are only noted: abort asks for AbortRequest at the end, and the radio panel lines are
// collected. The branches form one chain, so their order decides which test a line meets first.
void THttpDownload::HandleHeaderLine(const std::string& L) {
  // A line that sets Error or Stopped thereby silences the rest of the header, and lines after the
  // state became Running are ignored too.
  if (th_.GetConnState() != ConnStateValues::Starting) return;
  const int32_t taskNo = th_.TaskNo;
  const int32_t mode = th_.StartMode;
  bool abort = false;
  // Radio panel lines, shown once the lock is released.
  std::vector<std::pair<MainView::RadioInfoLine, std::string>> radioLines;
  try {
    WithTask(taskNo, [&](DownTaskInfo* t) {
      const std::string lower = LowerCase(L);
      const std::string upper = UpperCase(L);
      const std::string trimmed = Trim(L);
      const std::string upperTrimmed = UpperCase(trimmed);
      const std::string value = HeaderValueOf(L);
      // A station's own text (no character set is declared, no control character kept): shown
      // in the panel and kept.
      auto stationText = [&](MainView::RadioInfoLine line, std::string& field) {
        radioLines.emplace_back(line, sqtext::UndeclaredToName(TextAfterColon(L)));
        field = sqtext::UndeclaredToName(value);
      };

      // MP3 detection: a bit rate, or any other ICY header line but the metadata interval (with
      // which the titles come anyway), on a task of another kind. The stream is asked for again
      // as an MP3 stream, with its titles.
      size_t br = lower.find("icy-br:");
      const bool icyHeader = StartsWithNoCase(trimmed, "icy-") && !StartsWithNoCase(trimmed, "icy-metaint:");
      if (br != std::string::npos)
        radioLines.emplace_back(MainView::RadioInfoLine::Bitrate, sqtext::UndeclaredToName(TextAfterColon(L)));
      // The kind is changed before the pass ends in Error, so the next request goes out for an MP3
      // stream. With the kind then set, this condition is false and the stream is not asked for a
      // second time.
      if ((br != std::string::npos || icyHeader) && t->StreamKind != StreamKindValues::Mp3Stream) {
        th_.Log(TaskLogKind::Info, "Detect mp3 stream, re-download it.");
        t->StreamKind = StreamKindValues::Mp3Stream;
        th_.SetConnState(ConnStateValues::Error);
        abort = true;
      }
      if (!abort) {
        th_.Log(TaskLogKind::Reply, L);
        bool done = false;
        if (StartsWith(upperTrimmed, "HTTP/1")) {
          t->SetReply(&TTaskReplyPart::HttpStatus, HttpStatusOfLine(L));
          if (!IsHttpErrorStatusLine(upperTrimmed)) {
            // Only a fresh start confirms the protocol, and only when the status is not in the 400
            // or 500 range.
            if (mode == StartModeValues::Fresh) t->ConfirmedProtocol = t->CurrentProtocol;
            done = true;
          }
        }
        if (!done) {
          if (StartsWith(upperTrimmed, "ETAG:")) {
            // Kept until the body begins, when ValidatorHolds stores it or compares it with the
            // one already kept.
            reply_etag_ = value;
          } else if (StartsWith(upperTrimmed, "LAST-MODIFIED:")) {
            reply_last_modified_ = value;
          } else if (StartsWith(upperTrimmed, "CONTENT-TYPE")) {
            // A podcast address without a podcast task behind it must answer with an XML type.
            // Once a Location line has been kept the type is not judged, since the page that comes
            // with a redirect says nothing about the feed.
            if (t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID == 0) {
              if (ReplyLocation.empty() && !Contains(lower, "xml")) {
                th_.Log(TaskLogKind::Error, TxtConnErrorTheURLIsNotPodcast);
                th_.SetConnState(ConnStateValues::Stopped);
                abort = true;
              }
            } else if (mode == StartModeValues::Fresh || mode == StartModeValues::Resume) {
              t->ContentType = LowerCase(value);
              // An HTML page lets the media check go on; another type must be one of the streaming
              // ones, or the check ends with its answer here.
              if (t->TaskKind == TaskKindValues::MediaCheck && !Contains(t->ContentType, "text/html")) {
                bool streaming = false;
                for (const char* s : kStreamingTypes)
                  if (Contains(t->ContentType, s)) streaming = true;
                if (!streaming) {
                  th_.AnswerCheck(CheckTxtNotStreamingMedia);
                  th_.SetConnState(ConnStateValues::Stopped);
                  FatalError = 1;
                  abort = true;
                }
              }
            }
          } else if (StartsWithNoCase(trimmed, "icy-name:")) {
            stationText(MainView::RadioInfoLine::StreamName, t->Icy().IcyName);
          } else if (StartsWithNoCase(trimmed, "icy-genre:")) {
            stationText(MainView::RadioInfoLine::Genre, t->Icy().IcyGenre);
          } else if (StartsWithNoCase(trimmed, "icy-url:")) {
            stationText(MainView::RadioInfoLine::Url, t->Icy().IcyUrl);
          } else if (StartsWithNoCase(trimmed, "icy-metaint:")) {
            t->Icy().IcyMetaInt = ReplyIntOrZero(value);
            // Metadata inside the body: the reply is an ICY stream whatever else it says, so
            // that the metadata is taken out of the audio.
            if (t->Icy().IcyMetaInt > 0 && (mode == StartModeValues::Fresh || mode == StartModeValues::Resume)) {
              if (t->StreamKind == StreamKindValues::GeneralFile) t->StreamKind = StreamKindValues::Mp3Stream;
              t->Icy().IcyReply = 1;
              t->Resumable = 0;
            }
          } else if (StartsWithNoCase(trimmed, "ICY")) {
            // Reached by the "ICY 200 OK" status line, and also by "icy-" lines not named above,
            // such as "icy-br:", because the prefix test ignores case. The named lines must
            // therefore stay ahead of this branch.
            if (Contains(upper, "ICY 2") && t->StreamKind == StreamKindValues::GeneralFile)
              t->StreamKind = StreamKindValues::Mp3Stream;
            if ((mode == StartModeValues::Fresh || mode == StartModeValues::Resume) && t->Icy().IcyReply == 0) {
              t->Icy().IcyReply = 1;
              t->Resumable = 0;
            }
            if (Contains(upper, "ICY 4") || Contains(upper, "ICY 5")) {
              th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
              abort = true;
            }
          } else if (Copy(upper, 0, 11) == "KEEP-ALIVE:") {
            if (t->StreamKind == StreamKindValues::FlashVideo) {
              size_t eq = L.find('=');
              t->SetReply(&TTaskReplyPart::KeepAliveValue,
                          eq == std::string::npos ? 0 : ReplyIntOrZero(Copy(L, eq + 1)));
            }
          } else if (Copy(upper, 0, 9) == "LOCATION:") {
            // A resumed or extra connection continues bytes already taken from one address, so a
            // redirect is fatal for it; category 16 is exempt.
            if ((mode == StartModeValues::Resume || mode == StartModeValues::Extra) && t->CategoryKey != "16") {
              th_.Log(TaskLogKind::Error, TxtConnRedirectError);
              SetTaskFailure(taskNo, TxtConnRedirectError);
              th_.SetConnState(ConnStateValues::Error);
              FatalError = 1;
              abort = true;
            } else {
              ReplyLocation = value;
              const std::string up = UpperCase(value);
              if (StartsWith(up, "MMS://") || StartsWith(up, "MMSU://") || StartsWith(up, "MMST://") ||
                  StartsWith(up, "RTSP://") || StartsWith(up, "PNM://")) {
                // The prefix MMS also covers MMSU and MMST. The request is aborted before the
                // client follows an address it cannot speak to; the task keeps the address and
                // protocol for the connection that takes over.
                RedirectKind = StartsWith(up, "MMS") ? 3 : 4;
                t->RedirectURL = LowerUrlScheme(value);
                t->RedirectProtocol = GetUrlProtocolKind(value);
                abort = true;
              } else if (t->TaskKind == TaskKindValues::MediaCheck && StartsWith(up, "FTP://")) {
                // A check is not handed on to FTP: it ends here as failed, before the client
                // follows the address, and runs no more.
                th_.SetConnState(ConnStateValues::Error);
                FatalError = 1;
                abort = true;
              } else if (StartsWith(up, "HTTPS://")) {
                // With AudioShareHost empty no https address is followed. Otherwise the address
                // must contain that host directly followed by a slash.
                if (!AudioShareHost.empty() && Contains(LowerCase(value), LowerCase(AudioShareHost) + "/")) {
                  HttpRelocated = 1;
                } else {
                  th_.Log(TaskLogKind::Info, "HTTPS protocol is not supported.");
                  th_.SetConnState(ConnStateValues::Stopped);
                  abort = true;
                }
              } else {
                // While this is set HandleDocBegin drops the body, so the redirect's own page is
                // not saved as the file.
                HttpRelocated = 1;
              }
            }
          } else if (Contains(upper, "CONTENT-LENGTH")) {
            // For a live length neither ContentLength nor ObjectSize is touched; an ObjectSize of
            // 0 is what sends a fresh start to FreshStartStream.
            if (!IsLiveLengthText(L, t->Icy().IcyReply == 1)) {
              int64_t len = 0;
              // The throw ends in the catch below, which puts the connection in Error; a size that
              // cannot be read is not guessed.
              if (!ParseReplySize(value, len)) throw std::runtime_error("Content-Length");
              ContentLength = len;
              // Only the first, fresh connection learns the object's size from this line. On a
              // resumed or extra one the length covers just the rest from its starting byte.
              if (mode == StartModeValues::Fresh && !th_.ReConnFlag) {
                if (len == 0) ZeroLength = 1;
                t->SetReply(&TTaskReplyPart::ServerSize, len);
                // ClipStart counts from 1, so an entry at 101 with a length of 50 ends at byte
                // 150, and that becomes ObjectSize.
                ObjectSize = !t->Login().ZipEntryName.empty() ? t->ReadStream().ClipStart + len - 1 : len;
              }
            }
          } else if (Contains(upper, "CONTENT-RANGE")) {
            // The result may be ignored: after a failed parse the first byte is -1, which
            // RangeMatches refuses.
            ParseContentRange(value, reply_first_, reply_last_, reply_total_);
            // A resume compares this total with the task's size in ResumeChecks, so here a missing
            // or "*" total is an error even though the parser above allows "*".
            if (mode == StartModeValues::Resume) {
              size_t slash = L.find('/');
              int64_t total = 0;
              if (slash == std::string::npos || !ParseReplySize(Trim(Copy(L, slash + 1)), total))
                throw std::runtime_error("Content-Range");
              ObjectSize = total;
            }
          } else if (Contains(upper, "SET-COOKIE")) {
            if (mode == StartModeValues::Fresh || mode == StartModeValues::Resume) {
              std::string cookie = value;
              // Only the name and value are sent back to a server, so the attributes are cut:
              // "sid=7; Path=/" is kept as "sid=7".
              size_t semi = cookie.find(';');
              if (semi != std::string::npos) cookie = Trim(cookie.substr(0, semi));
              t->Headers().Cookie = cookie;
              // The running client gets the cookie as well, since its own copy is separate from
              // the task's.
              if (HttpCli) HttpCli->Cookie = cookie;
            }
          } else if (Contains(lower, "content-disposition") && L.find('=') != std::string::npos) {
            std::string name = MakeSafeReplyName(DispositionNameOf(L));
            if (mode == StartModeValues::Fresh && !name.empty() && t->StreamKind != StreamKindValues::FlashVideo) {
              NameFromReply(*t, name);
            }
          }
        }
      }
    });
  } catch (...) {
    th_.Log(TaskLogKind::Error, TxtFindErrorOccured);
    // A stop set in the meantime must survive; plain SetConnState would turn it into an error.
    SetConnStateUnlessStopped(ConnStateValues::Error);
    abort = true;
  }
  // Each entry is captured by value, so the request does not depend on radioLines, which ends with
  // this method.
  for (const auto& entry : radioLines)
    ViewRequest([entry](RadioPanelRequests& v) { v.SetRadioInfoLine(entry.first, entry.second); });
  if (abort) AbortRequest();
}

// Keeps exceptions from passing through the client that raised the event. They are logged, and the
// connection's state is left as it was.
void THttpDownload::OnHttpDocBegin(THttpCli& cli) {
  if (AppClosing == 1) return;
  try {
    HandleDocBegin(cli.StatusCode(), cli.DocName());
  } catch (...) {
    th_.Log(TaskLogKind::Error, CaughtErrorText());
  }
}

// Decides what becomes of the body before its first byte is taken. The order matters: replies that
// are not the object (redirects, error statuses) go first, then the validator and the range are
// compared, and only then is a file named, reserved or continued. A fresh connection that
// reconnects skips both fresh starts and goes straight to CommonTail, so its file is not created
// again.
void THttpDownload::HandleDocBegin(int32_t statusCode, const std::string& docName) {
  if (AppClosing == 1) return;
  bool mmsh = false;
  bool icy = false;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    mmsh = t->ReadStream().MmshTransport == 1;
    icy = t->Icy().IcyMetaInt > 0 || t->Icy().IcyReply == 1;
    // An ICY reply is a stream whatever size it gave, also one given before its ICY lines (and
    // ICY metadata is no part of the audio).
    if (icy && th_.StartMode == StartModeValues::Fresh && !th_.ReConnFlag) {
      // The zero leads to FreshStartStream below, even if a Content-Length line had already set a
      // size.
      ObjectSize = 0;
      t->SetReply(&TTaskReplyPart::ServerSize, -1);
      t->Resumable = 0;
    }
  });
  // The task is gone, so there is nothing to write to.
  if (!known) return;
  if (mmsh || HttpRelocated) {
    AbortRequest();
    return;
  }
  if (statusCode >= 400) {
    SetConnStateUnlessStopped(ConnStateValues::Error);
    AbortRequest();
    return;
  }
  if (!ValidatorHolds()) return;
  // Checked before the modes part, so that bytes from another offset are not written at this
  // connection's place.
  if (statusCode == 206 && range_sent_ && !RangeMatches()) {
    RefuseResume();
    return;
  }
  if (th_.StartMode == StartModeValues::Fresh && !th_.ReConnFlag) {
    if (ObjectSize == 0) {
      FreshStartStream(docName);
      return;
    }
    FreshStartSized(statusCode, docName);
    return;
  }
  if (th_.StartMode == StartModeValues::Resume || th_.StartMode == StartModeValues::Extra) {
    if (icy) {
      // A resumed or extra connection of a file that now answers as a stream.
      Refuse(TxtConnTheServerCanNotResumeDownload);
      return;
    }
    if (!ResumeChecks()) return;
  }
  CommonTail();
}

// Names the file from the reply when the task has no name yet, numbered when the name is taken.
static void NameStreamFile(DownTaskInfo& t, int32_t taskNo, const std::string& docName, bool ownFile,
                           const TRunOptions& o) {
  if (!t.FileName.empty()) {
    // The temporary name counts as taken too: another unfinished download may be writing there.
    // With ownFile set the existing file is this session's own and keeps its name.
    if (!ownFile && (PathExists(t.LocalPath) || PathExists(TempPathOf(t.LocalPath)))) {
      std::string numbered;
      MakeUniqueLocalName(taskNo, numbered);
    }
    return;
  }
  std::string name = MakeSafeReplyName(docName);
  // Covers replies whose name is empty or has nothing left after cleaning.
  if (name.empty()) name = "index.htm";
  t.FileName = AddTimeDatePrefixes(name, TaskLocalNow(), o.CBoxAddTimeToLocalFileName, o.CBoxAddDateToLocalFileName);
  t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
  if (PathExists(t.LocalPath) || PathExists(TempPathOf(t.LocalPath))) {
    std::string numbered;
    MakeUniqueLocalName(taskNo, numbered);
  }
}

// Prepares a body of unknown size: no total, no resuming, no segments and no reserved file. It
// sets Running itself, as this path does not pass through CommonTail.
void THttpDownload::FreshStartStream(const std::string& docName) {
  const int32_t taskNo = th_.TaskNo;
  std::string folder;
  bool icy = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    t->Resumable = 0;
    t->TotalSize = 0;
    icy = t->Icy().IcyMetaInt > 0;
    // The temporary file of this recording is ours: a new pass keeps writing into it.
    NameStreamFile(*t, taskNo, docName, Icy.StreamFileCreated != 0, th_.RunOptions);
    folder = PathPolicy::ExtractFilePath(t->LocalPath);
  });
  SetConnStateUnlessStopped(ConnStateValues::Running);
  if (!folder.empty() && !ForceFolders(folder)) {
    th_.Log(TaskLogKind::Error, TxtFindFailedToCreateFolder + ": " + folder + "\\");
    SetConnStateUnlessStopped(ConnStateValues::Error);
    AbortRequest();
    return;
  }
  // Only metadata inside the body needs the recorder. An ICY reply without an interval carries
  // plain audio and can be written as it comes.
  if (icy && !record_icy_) FailTask(IcyRecorderMissingText);
}

// Sets up a new file of known size: folder, name, free space, reserved temporary file, one segment
// over the whole, then the split into connections. The other connections start last, because they
// need the file and the segments in place. A failure on the way ends the whole task through
// FailTask.
void THttpDownload::FreshStartSized(int32_t, const std::string& docName) {
  const int32_t taskNo = th_.TaskNo;
  std::string folder, temp;
  int64_t alloc = 0;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    t->TotalSize = ObjectSize;
    folder = PathPolicy::ExtractFilePath(t->LocalPath);
  });
  if (!folder.empty() && !ForceFolders(folder)) {
    FailTask(TxtFindFailedToCreateFolder + ": " + folder);
    return;
  }
  WithTask(taskNo, [&](DownTaskInfo* t) {
    NameStreamFile(*t, taskNo, docName, false, th_.RunOptions);
    if (t->StreamKind == StreamKindValues::RealMedia) t->ConfirmedProtocol = t->CurrentProtocol;
    // Both clip ends are inclusive: 101 to 150 takes 50 bytes.
    alloc = !t->Login().ZipEntryName.empty() ? t->ReadStream().ClipEnd - t->ReadStream().ClipStart + 1 : t->TotalSize;
    temp = TempPathOf(t->LocalPath);
  });
  // A size the disk cannot hold fails before anything is reserved.
  if (!HasFreeSpaceFor(temp, alloc, th_.RunOptions)) {
    FailTask(TxtConnDiskSpaceIsNotEnoughAnd);
    return;
  }
  // The temporary file at its full size, so that every connection writes at its place.
  std::string failure;
  th_.Waiting = WaitingValues::CreatingFile;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    int err = 0;
    std::shared_ptr<TFileStream> fs = TFileStream::Open(temp, TFileStream::Mode::Create, &err);
    bool ok = fs != nullptr;
    if (ok) {
      int64_t size = 0;
      // Reserving in steps lets the tick be stamped in between, so a long reservation does not
      // look like a silent connection. For 1200000000 bytes the file grows to 524288000, then
      // 1048576000, and the call after the loop does the rest.
      while (ok && alloc - size > kPreSizeStep) {
        th_.StampLastTick();
        size += kPreSizeStep;
        ok = fs->Allocate(size);
      }
      th_.StampLastTick();
      if (ok) ok = fs->Allocate(alloc);
      if (!ok) err = fs->LastError();
    }
    if (ok) {
      // Kept in the task rather than in this session, so the file stays open for its connections;
      // ResumeChecks opens it only when this is not set.
      t->LiveStream = fs;
      t->FileAllocSize = alloc;
    } else {
      // The stream is closed before its file is removed, so its error number had to be read
      // earlier.
      fs.reset();
      ::unlink(temp.c_str());
      failure = TxtConnFailedToCreateFile + ": " + temp + (err != 0 ? std::string(": ") + std::strerror(err) : "");
    }
  });
  th_.Waiting = WaitingValues::None;
  if (!failure.empty()) {
    FailTask(failure);
    return;
  }
  // Reserving a large file can take long enough for a stop to arrive. It is honoured before
  // further connections are started.
  if (th_.GetConnState() == ConnStateValues::Stopped) {
    AbortRequest();
    return;
  }
  int32_t pims = 1;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo s;
    if (!t->Login().ZipEntryName.empty()) {
      // Clip positions count from 1 and segments from 0, with both ends inclusive: a clip from 101
      // to 150 becomes 100 to 149, and a whole file of 1000 bytes becomes 0 to 999.
      s.SegStart = t->ReadStream().ClipStart - 1;
      s.SegEnd = t->ReadStream().ClipEnd - 1;
    } else {
      s.SegStart = 0;
      s.SegEnd = t->TotalSize - 1;
    }
    t->Segments.assign(1, s);
    t->SegmentQuan = 1;
    // An archive entry or an MP3 stream is not split and gets a single connection.
    pims = (!t->Login().ZipEntryName.empty() || t->StreamKind == StreamKindValues::Mp3Stream) ? 1 : t->PimsQuan;
  });
  PlanHttpSegments(th_.TaskNo, th_.ConnNo, pims, th_.RunOptions);
  SegmentsPlanned = 1;
  StartPlannedConnections(taskNo);
  CommonTail();
}

bool THttpDownload::ValidatorHolds() {
  // A weak ETag may not stand in If-Range: Last-Modified is taken instead.
  const bool strongTag = !reply_etag_.empty() && !StartsWith(reply_etag_, "W/");
  bool changed = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    // The first reply of a new download sets the reference and cannot fail. If it had neither
    // validator the kept text is empty, and later replies are not compared.
    if (th_.StartMode == StartModeValues::Fresh && !th_.ReConnFlag) {
      t->HttpValidatorIsETag = strongTag;
      t->HttpValidator = strongTag ? reply_etag_ : reply_last_modified_;
      return;
    }
    // A reply without the kind of validator kept says nothing either way.
    const std::string& now = t->HttpValidatorIsETag ? reply_etag_ : reply_last_modified_;
    changed = !t->HttpValidator.empty() && !now.empty() && now != t->HttpValidator;
  });
  if (!changed) return true;
  Refuse(TxtConnTheDownloadedObjectHasChangedPlease);
  return false;
}

// For a range begun at 500, "bytes 500-999/1000" with a length of 500 passes: 999 is the last byte
// of 1000, and 999 - 500 + 1 is 500. With an unknown total or no length the matching test is left
// out; a missing Content-Range fails on its first byte.
bool THttpDownload::RangeMatches() const {
  if (reply_first_ != range_begin_) return false;
  // The request leaves its end open: the reply runs to the object's last byte.
  const int64_t total = reply_total_ >= 0 ? reply_total_ : -1;
  if (total >= 0 && reply_last_ != total - 1) return false;
  if (ContentLength > 0 && reply_last_ - reply_first_ + 1 != ContentLength) return false;
  return true;
}

// "The server can not resume download"; a task of category 18 stops trying ranges.
bool THttpDownload::RefuseResume() {
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (t != nullptr && t->CategoryKey == "18") t->Resumable = 0;
  });
  Refuse(TxtConnTheServerCanNotResumeDownload);
  return false;
}

// Decides whether a resumed or extra connection may write this body into the existing file. On a
// resume that is not a reconnect it also opens the file, plans the segments and starts the other
// connections. When it returns false it has already set the outcome, so the caller just leaves.
bool THttpDownload::ResumeChecks() {
  const int32_t taskNo = th_.TaskNo;
  auto refuse = [&](const std::string& text, bool fatal) {
    if (fatal) {
      Refuse(text);
      return false;
    }
    // Not fatal: the connection ends in Error without Refuse, which would rule out a retry.
    th_.Log(TaskLogKind::Error, text);
    SetConnStateUnlessStopped(ConnStateValues::Error);
    AbortRequest();
    return false;
  };
  auto cantResume = [&]() { return RefuseResume(); };
  int64_t total = 0;
  std::string temp;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    total = t->TotalSize;
    temp = TempPathOf(t->LocalPath);
  });
  if (th_.StartMode == StartModeValues::Resume) {
    // ObjectSize is the total from Content-Range here, and 0 when the reply gave none; then only
    // the lengths can be compared.
    if (ObjectSize != 0 && ObjectSize != total)
      return refuse(TxtConnTheDownloadedObjectHasChangedPlease, true);
    // Without a Range (the segment starts at 0) the whole object is the answer asked for.
    if (range_sent_ && total == ContentLength) return cantResume();
    // A reconnect finds the segments already planned; planning again would disturb connections
    // that are at work on them.
    if (!th_.ReConnFlag) {
      if (!PathExists(temp)) return refuse(TxtFindErrorOccured + ": " + temp, false);
      int32_t pims = 1;
      WithTask(taskNo, [&](DownTaskInfo* t) {
        if (!t->LiveStream) t->LiveStream = TFileStream::Open(temp, TFileStream::Mode::OpenWrite);
        pims = (!t->Login().ZipEntryName.empty() || t->StreamKind == StreamKindValues::Mp3Stream) ? 1 : t->PimsQuan;
      });
      PlanHttpSegments(th_.TaskNo, th_.ConnNo, pims, th_.RunOptions);
      SegmentsPlanned = 1;
      StartPlannedConnections(taskNo);
    }
  }
  // The reply must carry exactly the rest of the connection's segment.
  bool rest = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    SavePimDownLog* c = (th_.ConnNo >= 1 && th_.ConnNo <= static_cast<int32_t>(t->PimDownLogs.size()))
                            ? &t->PimDownLogs[static_cast<size_t>(th_.ConnNo - 1)]
                            : nullptr;
    // ConnNo and SegmentNo count from 1, the lists from 0. A connection without a log entry or a
    // valid segment leaves rest false and is refused.
    const int32_t k = c ? c->SegmentNo - 1 : -1;
    // The request runs to the end of the object, so the length must be what remains from the
    // segment's start: with 1000 bytes and a start at 600, exactly 400.
    rest = k >= 0 && k < static_cast<int32_t>(t->Segments.size()) &&
           t->TotalSize - t->Segments[static_cast<size_t>(k)].SegStart == ContentLength;
  });
  if (!rest) return cantResume();
  // Needed again because extra connections and reconnects do not pass the check above.
  if (!PathExists(temp)) return refuse(TxtFindErrorOccured + ": " + temp, false);
  return true;
}

// The last step before data flows for fresh sized, reconnecting, resumed and extra connections.
void THttpDownload::CommonTail() {
  const int32_t cs = th_.GetConnState();
  // An extra connection that is no longer starting was stopped or failed meanwhile, so it must not
  // be set running. If its reply carries the whole object it is put to Stopped.
  if (th_.StartMode == StartModeValues::Extra && cs != ConnStateValues::Starting) {
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      if (t->TotalSize == ContentLength) th_.SetConnState(ConnStateValues::Stopped);
    });
    return;
  }
  th_.Log(TaskLogKind::Info, TxtConnStartReceivingData);
  // From here on the connection counts as an ordinary one again; the reconnect exceptions above
  // applied to this reply only.
  th_.ReConnFlag = 0;
  th_.StampLastTick();
  {
    // The state is tested and changed under one hold of the lock, so a stop set under the same
    // lock cannot fall in between and be overwritten by Running.
    Lock lock(DownTaskLock);
    if (th_.GetConnState() == ConnStateValues::Starting) th_.SetConnState(ConnStateValues::Running);
  }
}
