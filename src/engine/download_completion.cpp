#include "engine/download_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "actions/add_task.h"
#include "engine/conversion_handoff.h"
#include "engine/http_reply.h"
#include "engine/http_segments.h"
#include "engine/icy_recorder.h"
#include "engine/metafile_readers.h"
#include "engine/metafile_scan.h"
#include "engine/podcast_feed.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_completion.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/path_policy.h"
#include "platform/utf8_text.h"
#include "stations/capture_tables.h"
#include "stations/podcast_lists.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/system_helpers.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

using namespace sqtext;

std::vector<std::string> MetaFileUrls;
std::mutex MetaFileUrlsLock;

namespace {

std::mutex g_failure_lock;
std::map<int32_t, std::string> g_failures;

// Up to n first bytes of a file.
std::string ReadHead(const std::string& path, size_t n) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(n);
  ssize_t got = ::read(fd, out.data(), n);
  ::close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

std::string FirstLineOf(const std::string& path) {
  std::string head = ReadHead(path, 4096);
  size_t cut = head.find_first_of("\r\n");
  return cut == std::string::npos ? head : head.substr(0, cut);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string ChangeExt(const std::string& name, const std::string& ext) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ext;
  return name.substr(0, dot) + ext;
}

std::string NewPathOf(const DownTaskInfo& t) {
  return ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
}

bool IsStation(const DownTaskInfo& t) { return !t.CategoryKey.empty() && t.CategoryKey[0] == '!'; }

void RefreshTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

struct Completion {
  TVoskThread& th;
  int32_t taskNo;
  bool renameOk = true;
  int32_t childCount = 0;
  std::string failure;
  // The addresses read from a finished metafile.
  std::vector<std::string> FoundUrlList;

  void Log(int32_t kind, const std::string& text) { th.Log(kind, text); }

  // Moves the file at from to t's LocalPath, to its first free number when the name is taken
  // (the file itself counting as free, so a file numbered already keeps its number). On failure
  // the record names the old file again.
  bool MoveTo(DownTaskInfo& t, const std::string& from, const std::string& oldPath, const std::string& oldName) {
    if (RegularFileExists(t.LocalPath) && t.LocalPath != from) {
      t.LocalPath = UniqueNumberedPath(t.LocalPath, from);
      t.FileName = PathPolicy::ExtractFileName(t.LocalPath);
    }
    renameOk = t.LocalPath == from || RenameFile(from, t.LocalPath);
    if (!renameOk) {
      t.LocalPath = oldPath;
      t.FileName = oldName;
    }
    return renameOk;
  }

  // An episode's download task queued again.
  void QueueEpisodeTask(TPodcastItemInfo& item, uint8_t itemState) {
    int32_t n = FindTaskById(item.ItemTaskID);
    WithTask(n, [&](DownTaskInfo* e) {
      if (e->State == StateValues::Running || e->State == StateValues::Waiting ||
          e->State == StateValues::WaitingQueued)
        return;
      item.ItemState = itemState;
      if (!e->ScheTime.empty()) {
        e->ScheTime.clear();
        ScheduledTaskQuan -= 1;
      }
      if (e->State == StateValues::Error) {
        ErrorTaskQuan -= 1;
        RefreshTree();
      }
      e->State = StateValues::Waiting;
      GetTaskStatusText(n, e->StatusText);
      WaitingTaskQuan += 1;
      WaitingTasks.Add(n);
      RefreshTaskNode(n);
      RefreshTree();
      MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    });
  }

  void FetchEpisode(DownTaskInfo& sub, int32_t index, uint8_t queuedState) {
    TPodcastItemInfo& item = sub.Podcast().PodcastItems[static_cast<size_t>(index - 1)];
    if (item.ItemTaskID <= 0) {
      const std::string url = item.EnclosureURL;
      AddDownTask({.Url = url, .Category = "16", .ParentNo = taskNo, .StartNow = true, .PodcastItem = index});
    } else {
      QueueEpisodeTask(item, queuedState);
    }
  }

  void ReadFeed(DownTaskInfo& t) {
    PodcastFeedResult r = ReadPodcastFeed(t.CategoryKey, t.LocalPath, t.Podcast().PodcastItems);
    if (r.EpisodeTitle) t.Podcast().EpisodeTitle = *r.EpisodeTitle;
    if (r.Comment) t.Comment = *r.Comment;
    for (TPodcastItemInfo& item : r.NewPodcastItems) {
      t.Podcast().PodcastItems.push_back(std::move(item));
      t.Podcast().PodcastItemQuan += 1;
      t.Podcast().EpisodeQuan += 1;
      const int32_t sub = taskNo, itemNo = static_cast<int32_t>(t.Podcast().PodcastItems.size());
      ViewRequest([sub, itemNo](PodcastListRequests& v) { v.AppendPodcastNode(sub, itemNo); });
    }
    std::tm now = TaskLocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min);
    t.Podcast().LastCheckTime = stamp;
    if (th.RunOptions.DownloadMode == 0) {
      // Adding a task appends a record: t stays where it is.
      for (size_t i = 0; i < t.Podcast().PodcastItems.size(); ++i)
        if (t.Podcast().PodcastItems[i].ItemState == 0) FetchEpisode(t, static_cast<int32_t>(i + 1), 1);
    } else if (th.RunOptions.DownloadMode == 1) {
      int32_t k = FindNewestPodcastItem(taskNo);
      if (k > 0 && t.Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemState == 0) FetchEpisode(t, k, 5);
    }
  }

  void NameIcyRecording(DownTaskInfo& t) {
    const std::string ext = IcyExtension(t.ContentType);
    // An AAC or Ogg recording that already has its extension keeps its name; an MP3 one always
    // takes the title.
    const bool rename = ext == ".mp3" || UpperExtOf(t.FileName) != UpperCase(ext);
    const std::string oldPath = t.LocalPath;
    const std::string oldName = t.FileName;
    if (rename) {
      t.FileName = IcyTitleFileName(t.Icy().StreamTitle, t.FileName, ext);
      t.LocalPath = NewPathOf(t);
    }
    // Moved first, so that the last song names the file it ends in (numbered when taken).
    const bool moved = !rename || MoveTo(t, oldPath, oldPath, oldName);
    if (t.Icy().Mp3SongQuan > 0 && !t.Icy().Mp3Songs.empty()) {
      TMP3StreamingLocalInfo& song = t.Icy().Mp3Songs.back();
      const int32_t songNo = static_cast<int32_t>(t.Icy().Mp3Songs.size());
      song.SongFileName = t.FileName;
      song.SongFolder = PathPolicy::ExtractFilePath(t.LocalPath);
      // Its title came, none of its audio: no file, no row, and the task no longer names it.
      if (DropSongWithoutAudio(taskNo, t, songNo, t.LocalPath)) {
        NameLastKeptSong(t);
        return;
      }
      song.SongState = 2;
      // Named after its title, it carries its tag as every song closed by a title does.
      if (moved) TagFinishedSong(taskNo, t, songNo);
      // The song list shows the last song finished too, with its final size.
      ShowClosedSongRow(taskNo, t, songNo);
    }
  }

  // A split recording whose run failed part-way into a song (a write failed, the folder filled
  // up): the song is closed as Stop closes it, its audio so far moved to its name and tagged
  // where the tag still fits; a song that got no audio leaves the list. No station recording is
  // ever resumed into the temporary file. The run still ends in error.
  void CloseCutSong(DownTaskInfo& t) {
    const int32_t songNo = std::min<int32_t>(t.Icy().Mp3SongQuan, static_cast<int32_t>(t.Icy().Mp3Songs.size()));
    if (songNo < 1 || t.Icy().Mp3Songs[static_cast<size_t>(songNo - 1)].SongState != 1) return;
    const std::string oldPath = t.LocalPath;
    const std::string oldName = t.FileName;
    const std::string temp = TempPathOf(oldPath);
    if (!RegularFileExists(temp)) {
      if (DropSongWithoutAudio(taskNo, t, songNo, temp)) NameLastKeptSong(t);
      return;
    }
    if (MoveTo(t, temp, oldPath, oldName)) NameIcyRecording(t);
  }

  void Run();
  void FoundAddresses(DownTaskInfo& t);
  void MetafileTest(DownTaskInfo& t);
};

void Completion::MetafileTest(DownTaskInfo& t) {
  // A check reads its metafile whatever the option says: its addresses are what it is for.
  const bool check = t.TaskKind == TaskKindValues::MediaCheck;
  if ((!t.AutoDownloadUrls && !check) || t.Icy().IcyReply || !IsTextFile(t.LocalPath)) return;
  const bool isPls = IsPlsFile(t.LocalPath);
  if (t.StreamKind == StreamKindValues::Mp3Stream) return;
  const std::string ext = UpperExtOf(t.FileName);
  if (!IsMetafileExtension(ext) && !IsMetafileContentType(t.ContentType) && !isPls) return;
  // A check never turns into a recording.
  if (!check && Contains(t.ContentType, "text/html") && IsShoutcastAdminPage(t.LocalPath)) {
    th.RestartAsStream = 1;
    Log(TaskLogKind::Info, "Change <General File Download> to <mp3 stream>, continue to download...");
    return;
  }
  FoundUrlList.clear();
  FoundUrlsResult found;
  const std::string host = LowerCase(AudioShareHost);
  if (!host.empty() && Contains(LowerCase(t.SourceURL), host + "/"))
    found = ReadStationList(t.LocalPath);
  else
    found = ReadAsxRefs(t.LocalPath, t.SourceURL);
  if (!found.FoundUrlList.empty()) {
    FoundUrlList = std::move(found.FoundUrlList);
    return;
  }
  if (!RegularFileExists(t.LocalPath)) return;
  if (!LooksLikeMetafile(ext, ReadHead(t.LocalPath, 16), FirstLineOf(t.LocalPath))) return;
  MetafileScanInput in;
  in.LocalPath = t.LocalPath;
  in.SourceURL = t.SourceURL;
  in.RedirectURL = t.RedirectURL;
  in.FileName = t.FileName;
  in.ContentType = t.ContentType;
  FoundUrlList = ScanMetafileLines(in).FoundUrlList;
}

void Completion::FoundAddresses(DownTaskInfo& t) {
  if (FoundUrlList.empty()) return;
  if (t.TaskKind == TaskKindValues::MediaCheck) {
    {
      std::lock_guard<std::mutex> g(MetaFileUrlsLock);
      MetaFileUrls = FoundUrlList;
    }
    th.AnswerCheck(TxtChkSucceedGetTheURLsFromThe);
    ViewRequest([](CheckerRequests& v) { v.ShowMetafileUrlsButton(); });
    MainWindowQueue::Instance().PostMessage(WM_SHOWMETAFILEURLS, 0, 0);
    FoundUrlList.clear();
    return;
  }
  int32_t children = 0;
  bool first = true;
  const bool station = IsStation(t);
  for (const std::string& entry : FoundUrlList) {
    std::string url = entry;
    std::string name;
    size_t tag = entry.find("<NAME>");
    if (tag != std::string::npos) {
      url = entry.substr(0, tag);
      name = MakeSafeReplyName(entry.substr(tag + 6));
    }
    if (!station) {
      t.IsFolder = 1;
      const std::string category = t.CategoryKey;
      const int32_t itemNo = t.ReadPodcast().PodcastItemNo;
      if (AddDownTask({.Url = url,
                       .Category = category,
                       .ParentNo = taskNo,
                       .QueuePos = 1,
                       .StartNow = first,
                       .PodcastItem = itemNo,
                       .FileName = name})) {
        children += 1;
        first = false;
      }
    } else {
      int32_t id = 0;
      if (!TextToInt32(t.CategoryKey.substr(1), id)) continue;
      int32_t entryNo = FindLiveBroadcastIndex(id);
      TLiveBroadcaseInfo* st = LiveBroadcast(entryNo);
      if (st == nullptr) continue;
      if (st->LBKind == 1) {
        st->LBKind = 0;
        NewLiveBroadcaseQuan -= 1;
      }
      // The tree belongs to the main thread: it shows the new station when it gets there.
      if (const int32_t child = AddLiveBroadcastChild(url, entryNo, nullptr); child > 0)
        ViewRequest([child](StationTreeRequests& v) { v.ShowStationChild(child); });
    }
  }
  childCount = children;
  if (children > 0) {
    t.TotalSize = children;
    ::unlink(t.LocalPath.c_str());
  }
  // The task's row opens on its new children (posted after their rows).
  t.NodeExpanded = 1;
  const int32_t n = taskNo;
  ViewRequest([n](TaskListRequests& v) { v.ExpandTaskNode(n); });
  if (t.TaskKind == TaskKindValues::RefetchCopy && th.RefetchChildTaskNo > 0) {
    WithTask(th.RefetchChildTaskNo, [&](DownTaskInfo& child) {
      for (const std::string& entry : FoundUrlList) {
        std::string url = entry.substr(0, entry.find("<NAME>"));
        if (IsSameHostUrl(url, child.SourceURL)) {
          child.RedirectURL = LowerUrlScheme(url);
          break;
        }
      }
    });
  }
  FoundUrlList.clear();
}

void Completion::Run() {
  TConversionHandOff convert(th.RunOptions);
  bool completed = false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    // A connection that ends after the run was completed (one started late) has nothing to do.
    if (t->State != StateValues::Running) return;
    // A recorded failure counts unless the object is whole after all (another connection
    // completed what the failing one could not). A reply of unknown size is never known whole.
    UpdateTaskPercent(*t);
    const bool sizeUnknown = t->Resumable == 0 && t->ReadReply().ServerSize == -1;
    bool failed = TakeTaskFailure(taskNo, failure) && (t->Percent != 100 || sizeUnknown);
    bool childrenAdded = false;
    // The data stayed in the temporary file (the run failed or was cut, or the rename failed).
    bool tempKept = false;

    if (failed || t->Percent != 100) {
      tempKept = true;
      t->LiveStream.reset();
      CompactBlockTable(taskNo);
    } else {
      t->TaskTime = FormatTaskTime(TaskLocalNow());
      t->LiveStream.reset();
      t->Segments.clear();
      t->SegmentQuan = 0;
      t->SeqNo = 0;
      int32_t magic = 0;
      if (t->Login().ZipEntryName.empty()) {
        // Final name.
        const std::string oldPath = t->LocalPath;
        const std::string oldName = t->FileName;
        const std::string temp = TempPathOf(oldPath);
        if (t->FinalName.empty()) {
          if (RegularFileExists(t->LocalPath)) {
            std::string numbered;
            MakeUniqueLocalName(taskNo, numbered);
          }
          renameOk = RenameFile(temp, t->LocalPath);
        } else {
          // A file already at the final name: the data goes beside it, numbered.
          std::string target = t->SaveFolder.str() + t->FinalName;
          if (RegularFileExists(target)) target = UniqueNumberedPath(target);
          renameOk = RenameFile(temp, target);
          if (renameOk) {
            t->LocalPath = target;
            t->FileName = PathPolicy::ExtractFileName(target);
          }
        }
        if (!renameOk) {
          // The data stays whole in the temporary file, which the record names again.
          t->LocalPath = oldPath;
          t->FileName = oldName;
          failure = TxtConnFailedToRenameFilename + ": " + temp;
          Log(TaskLogKind::Error, failure);
          failed = true;
          tempKept = true;
        }
      }
      if (!failed && t->Login().ZipEntryName.empty()) {
        if (t->CategoryKey != "17") {
          if (t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID == 0) {
            ReadFeed(*t);
          } else if (t->Icy().IcyReply) {
            NameIcyRecording(*t);
          } else if (!t->LiveStream && RegularFileExists(t->LocalPath)) {
            magic = DetectMagic(ReadHead(t->LocalPath, 4));
          }
        }
        // Extension by the first bytes, or by the content type.
        std::string add = MagicExtension(magic);
        const std::string upperExt = UpperExtOf(t->LocalPath);
        if (magic == 0 && LowerCase(t->ContentType) == "audio/mpeg" &&
            IsNeededFileType(LowerCase(upperExt)) && upperExt != ".MP3")
          add = ".MP3";
        if (!add.empty() && upperExt != add) {
          const std::string oldPath = t->LocalPath;
          const std::string oldName = t->FileName;
          t->FileName += LowerCase(add);
          t->LocalPath = NewPathOf(*t);
          MoveTo(*t, oldPath, oldPath, oldName);
        }
        if (!renameOk) {
          Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + t->LocalPath);
        } else {
          Log(TaskLogKind::Success, TxtConnDownloadComplete + ".");
        }
      }
      if (!failed) {
        // A general download that got an ICY reply with titles.
        if (t->Icy().IcyReply && t->StreamKind != StreamKindValues::Mp3Stream && t->Icy().IcyMetaInt > 0 &&
            t->TotalSize >= static_cast<int64_t>(t->Icy().IcyMetaInt) + 100 && !Trim(t->Icy().StreamTitle).empty()) {
          const std::string oldPath = t->LocalPath;
          const std::string oldName = t->FileName;
          t->FileName = IcyTitleFileName(t->FileName, t->FileName, "");
          std::string path = NewPathOf(*t) + IcyExtension(t->ContentType);
          if (path != oldPath) {
            t->LocalPath = path;
            MoveTo(*t, oldPath, oldPath, oldName);
          } else {
            t->FileName = oldName;
          }
        }
        if (t->Login().ZipEntryName.empty()) MetafileTest(*t);
        FoundAddresses(*t);
        childrenAdded = childCount > 0;
        // A check whose reply was a text naming no media address (a page): no streaming media.
        if (t->TaskKind == TaskKindValues::MediaCheck && !th.CheckAnswered && IsTextFile(t->LocalPath))
          th.AnswerCheck(CheckTxtNotStreamingMedia);
      }
    }

    if (tempKept && t->Icy().IcyReply) CloseCutSong(*t);

    // State.
    RunEndOptions end;
    end.Failure = failed ? &failure : nullptr;
    end.ChildrenAdded = childrenAdded;
    end.AudioShareBySource = true;
    SetRunEndState(th, taskNo, *t, end);
    if (IsStation(*t)) {
      int32_t id = 0;
      if (TextToInt32(t->CategoryKey.substr(1), id)) {
        if (TLiveBroadcaseInfo* st = LiveBroadcast(FindLiveBroadcastIndex(id)))
          st->LBState = static_cast<uint8_t>(GetLiveBroadcastTaskState(id));
      }
      t->SetPodcast(&TTaskPodcastPart::PodcastItemNo, 0);
    }
    const bool finished = t->State == StateValues::Finished;
    RecountFinishedTaskCategory(*t);
    if (t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID != 0) {
      WithTask(FindTaskById(t->ReadPodcast().PodcastTaskID), [&](DownTaskInfo& sub) {
        for (TPodcastItemInfo& item : sub.Podcast().PodcastItems)
          if (item.ItemState != 4 && item.ItemTaskIndex == taskNo) item.ItemState = static_cast<uint8_t>(t->State);
      });
      if (finished) {
        const int32_t n = taskNo;
        ViewRequest([n](PodcastListRequests& v) { v.AddFinishedEpisodeRow(n); });
      }
      ViewRequest([](PodcastListRequests& v) { v.RepaintPodcastList(); });
    } else if (t->CategoryKey == "16") {
      // The feed read; a run that failed wrote nothing there, and what another task's record
      // names there now is that task's.
      if (FindOtherTaskWithFile(taskNo, t->LocalPath) == 0) ::unlink(t->LocalPath.c_str());
      t->State = StateValues::Stopped;
      GetTaskStatusText(taskNo, t->StatusText);
      t->Percent = 0;
      t->TotalSize = 0;
      t->BytesReceived = 0;
    }
    RequeueStoppedQueueTask(taskNo, *t);
    // Conversion (a recording whose songs are all gone names no file).
    if (t->State == StateValues::Finished && !t->LocalPath.empty() &&
        ((t->IsFolder == 0 && t->StreamKind != StreamKindValues::FlashVideo) ||
         (t->StreamKind == StreamKindValues::FlashVideo && t->ReadReply().PageReadQuan == 1)))
      convert.Note(taskNo, *t);
    completed = true;
  });
  if (!completed) return;
  RefreshTree();
  convert.Send();
  RefreshTree();
}

}  // namespace

void SetTaskFailure(int32_t taskNo, const std::string& text) {
  std::lock_guard<std::mutex> g(g_failure_lock);
  g_failures.emplace(taskNo, text);
}

bool PeekTaskFailure(int32_t taskNo, std::string& text) {
  std::lock_guard<std::mutex> g(g_failure_lock);
  auto it = g_failures.find(taskNo);
  if (it == g_failures.end()) return false;
  text = it->second;
  return true;
}

void ClearTaskFailure(int32_t taskNo) {
  std::lock_guard<std::mutex> g(g_failure_lock);
  g_failures.erase(taskNo);
}

bool TakeTaskFailure(int32_t taskNo, std::string& text) {
  std::lock_guard<std::mutex> g(g_failure_lock);
  auto it = g_failures.find(taskNo);
  if (it == g_failures.end()) return false;
  text = std::move(it->second);
  g_failures.erase(it);
  return true;
}

void CompleteDownload(TVoskThread& th) {
  Completion c{th, th.TaskNo, true, 0, std::string(), {}};
  c.Run();
}

int32_t DetectMagic(const std::string& firstBytes) {
  const std::string head = firstBytes.substr(0, 3);
  if (head == "FLV") return 1;
  if (head == "CWS") return 2;
  if (head == "ID3") return 3;
  return 0;
}

std::string MagicExtension(int32_t magic) {
  switch (magic) {
    case 1: return ".FLV";
    case 2: return ".SWF";
    case 3: return ".MP3";
    default: return {};
  }
}

bool IsMetafileExtension(const std::string& upperExt) {
  static const char* const kExts[] = {".ASX", ".WMX", ".WMV", ".WMA", ".ASF", ".ASXX", ".WAX", ".WVX",
                                      ".RM",  ".RA",  ".RAM", ".RAMX", ".M3U", ".PLS", ".SMIL", ".SMI",
                                      ".MP3", ".RPM", ".RP",  ".MOV", ".QTL", ".ASP"};
  for (const char* e : kExts)
    if (upperExt == e) return true;
  return false;
}

bool IsMetafileContentType(const std::string& contentType) {
  static const char* const kTypes[] = {"text/html",      "audio/x-pn-realaudio", "video/x-ms-asf",
                                       "video/x-ms-asx", "video/x-ms-wmx",       "video/x-ms-wvx",
                                       "video/x-ms-wmv"};
  for (const char* ty : kTypes)
    if (contentType.find(ty) != std::string::npos) return true;
  return false;
}

bool LooksLikeMetafile(const std::string& upperExt, const std::string& head, const std::string& firstLine) {
  const std::string four = UpperCase(head.substr(0, 4));
  const std::string three = four.substr(0, 3);
  if (upperExt == ".MP3")
    return four == "RTSP" || four == "PNM:" || four == "HTTP" || three == "MMS" || three == "FTP";
  if (upperExt == ".RM" || upperExt == ".RA") return four != ".RMF";
  if (upperExt == ".MOV") return head.size() < 8 || head.substr(4, 4) != "moov";
  if (upperExt == ".ASP") return Contains(LowerCase(firstLine), "<asx version");
  if (upperExt == ".WMV" || upperExt == ".WMA" || upperExt == ".ASF") {
    static const unsigned char kAsfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    return head.size() < 16 || head.compare(0, 16, reinterpret_cast<const char*>(kAsfGuid), 16) != 0;
  }
  return true;
}

std::string IcyExtension(const std::string& contentType) {
  const std::string ct = LowerCase(contentType);
  // audio/aac, audio/aacp, audio/x-aac
  if (Contains(ct, "/aac") || Contains(ct, "/x-aac")) return ".aac";
  // application/ogg, audio/ogg, and the older application/x-ogg
  if (Contains(ct, "/ogg") || Contains(ct, "/x-ogg")) return ".ogg";
  return ".mp3";
}

std::string IcyTitleFileName(const std::string& title, const std::string& oldName, const std::string& ext) {
  auto clean = [](const std::string& s) {
    std::string r;
    for (char c : MakeSafeFileName("-", s)) {
      auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b != 0x7f) r += c;
    }
    while (r.find("..") != std::string::npos) r = ReplaceAll(r, "..", ".");
    return r;
  };
  // Read as UTF-8 and without control characters first, so no ".." is left once they are gone.
  std::string name = WithoutLeadingDots(clean(sqtext::UndeclaredToName(title)));
  if (Trim(name).empty()) return clean(ext.empty() ? oldName : ChangeExt(oldName, ext));
  return sqtext::FitFileName(sqtext::CutNameBase(name) + ext);
}
