#pragma once
// The task record DownTaskInfo and the records it holds: connections, segments, mirrors.
// A new record starts with every field zero, empty or null. Arrays keep their element count in
// the field named beside them (PimsQuan, SegmentQuan, ...), which the writers keep in step.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasks/down_part_info.h"
#include "tasks/mp3_stream_info.h"
#include "tasks/podcast_item.h"
#include "tasks/task_list.h"
#include "tasks/task_part.h"
#include "tasks/task_shared_text.h"
#include "tasks/task_short_text.h"
#include "tasks/task_text.h"

class TFileStream;    // an open file the drivers write into
struct TRealPresentation;  // the stream records of a RealMedia run (stream/real)
class TMemoryStream;  // an in-memory buffer of one connection

// Task states (DownTaskInfo.State).
namespace StateValues {
inline constexpr int32_t Stopped = 0;
inline constexpr int32_t Running = 1;
inline constexpr int32_t Finished = 2;
inline constexpr int32_t Error = 3;
inline constexpr int32_t Deleted = 4;
inline constexpr int32_t Waiting = 5;        // put in the queue by a start command
inline constexpr int32_t WaitingQueued = 6;  // queued on creation or restart
inline constexpr int32_t Merging = 10;
}  // namespace StateValues

// DownTaskInfo.StreamKind, in the order of the add-task dialog's list.
namespace StreamKindValues {
inline constexpr uint8_t GeneralFile = 0;
inline constexpr uint8_t WindowsMedia = 1;
inline constexpr uint8_t RealMedia = 2;
inline constexpr uint8_t QuickTime = 3;
inline constexpr uint8_t Mp3Stream = 4;
inline constexpr uint8_t FlashVideo = 5;
inline constexpr uint8_t Rtmp = 6;
}  // namespace StreamKindValues

// DownTaskInfo.CurrentProtocol and ConfirmedProtocol.
namespace ProtocolValues {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Http = 1;
inline constexpr uint8_t Mms = 2;
inline constexpr uint8_t Rtsp = 3;
inline constexpr uint8_t Pnm = 4;
inline constexpr uint8_t Ftp = 5;
inline constexpr uint8_t Rtmp = 6;
}  // namespace ProtocolValues

// DownTaskInfo.TaskKind.
namespace TaskKindValues {
inline constexpr uint8_t Normal = 0;
inline constexpr uint8_t RefetchCopy = 1;
inline constexpr uint8_t MediaCheck = 2;
}  // namespace TaskKindValues

// SavePimDownLog.ConnState.
namespace ConnStateValues {
inline constexpr int32_t Stopped = 0;
inline constexpr int32_t Running = 1;
inline constexpr int32_t Finished = 2;
inline constexpr int32_t Error = 3;
inline constexpr int32_t Starting = 4;
}  // namespace ConnStateValues

// DownTaskInfo.ConvertState.
namespace ConvertStateValues {
inline constexpr int32_t Unset = -1;
inline constexpr int32_t None = 0;
inline constexpr int32_t Converting = 1;
inline constexpr int32_t Finished = 2;
inline constexpr int32_t Error = 3;
inline constexpr int32_t Cancelled = 4;
inline constexpr int32_t Waiting = 5;
}  // namespace ConvertStateValues

// One connection of a task: DownTaskInfo.PimDownLogs[connection number - 1].
struct SavePimDownLog {
  std::array<TTaskText, 1> LogLines;    // latest log line; stays empty
  std::shared_ptr<TMemoryStream> ConnStream;
  uint64_t LastTick = 0;                // GetTickCount64 of the last connect, data or retry
  int32_t LogLineQuan = 0;
  int32_t ConnState = 0;                // ConnStateValues
  int32_t ThreadSlot = 0;               // 1-based entry of VoskThreads serving the connection
  int32_t SessionQuan = 0;              // rounds of the RealMedia session loop
  int32_t SegmentNo = 0;                // 1-based segment owned by the connection, 0 none
};

// One range of the task's object fetched by one connection. Units are bytes (HTTP, FTP),
// data packets (MMS) or milliseconds (RTSP, PNM, MMS over HTTP).
struct TDownSegmentInfo {
  int32_t SegID = 0;          // part file number of a stream recording, 0 none
  int64_t SegStart = 0;       // first unit not yet accounted written
  int64_t SegEnd = 0;         // last unit, inclusive; -3 is the open end of a live RealMedia segment
  int64_t SegCurPos = 0;      // bytes since the last advance, or the time reached
  int32_t SegConnNo = 0;      // owning connection, 0 none
  int32_t SegState = 0;       // 0 open, 1 running, 2 finished
  int32_t SegPacketQuan = 0;  // packets written since the last advance
  int64_t SegByteQuan = 0;    // bytes written by the WM RTSP data path
  int32_t SegPacketLen = 0;   // data length of the WM packet being written
  // MMS over HTTP and WM RTSP: packets of the piece kept before SegStart that were sent at its
  // last time (SegStart - 1), which the next pass gets again; -1 when not known.
  int32_t SegTailQuan = -1;
  // Windows Media on demand: the server ended the stream on this segment, the one that runs to the
  // stream's end, while other connections still recorded; the completion judges the recording.
  uint8_t SegServerEnded = 0;
  // MMS on demand: the server left out packets of this segment (it sent one past a packet that
  // never came).
  uint8_t SegGap = 0;
  std::shared_ptr<TFileStream> SegStream;  // the segment's part file
};

// One alternative address of a task.
struct TMirrorInfo {
  int32_t MirrorState = 0;    // 0 added, 3 found failing; 3 and 4 are passed over
  std::string MirrorURL;
  std::string MirrorType;     // "type=" of a video page's stream entry
  std::string MirrorQuality;  // "quality=" of that entry
};

// A stream bit-rate record of an ASF header.
struct TAsfBitrateInfo {
  int32_t StreamFlags = 0;
  int32_t AvgBitrate = 0;
};

// First presentation time of one stream.
struct TStreamFirstTime {
  int32_t StreamNo = 0;
  int64_t FirstTime = 0;
};

// Field set B: the second output after a Windows Media stream change. A part of
// DownTaskInfo made on first use (Set2()).
struct TTaskSet2Part {
  std::string FileName2;
  std::string LocalPath2;
  int64_t TotalSize2 = 0;
  int64_t FileAllocSize2 = 0;
  int64_t Duration2 = 0;
  int32_t AsfMaxBitrate2 = 0;
  std::string AsfFileID2;
  int32_t AsfPreroll2 = 0;
  int32_t AsfAudioQuan2 = 0;
  int32_t AsfVideoQuan2 = 0;
  uint32_t AsfPacketQuan2 = 0;
  int32_t AsfPacketSize2 = 0;
  int32_t AsfHeaderSize2 = 0;
  std::vector<TAsfBitrateInfo> AsfBitrates2;
  int32_t AsfBitrateQuan2 = 0;
  std::vector<TDownSegmentInfo> Segments2;
  int32_t SegmentQuan2 = 0;
  int32_t PacketsReceived2 = 0;
  int64_t BytesReceived2 = 0;
  int64_t LastTimestamp2 = 0;
  int32_t State2 = 0;          // 0, 2 finished, 10 merging
};

// Windows Media header values of set A. A part of DownTaskInfo made on first use (Asf()).
struct TTaskAsfPart {
  int32_t AsfMaxBitrate = 0;
  std::string AsfFileID;       // 32 hex digits
  int32_t AsfPreroll = 0;
  int32_t AsfAudioQuan = 0;
  int32_t AsfVideoQuan = 0;
  uint32_t AsfPacketQuan = 0;  // data packets announced; 0 live or unknown
  int32_t AsfPacketSize = 0;
  int32_t AsfHeaderSize = 0;
  std::vector<TAsfBitrateInfo> AsfBitrates;
  int32_t AsfBitrateQuan = 0;
};

// ICY (MP3 stream) recording. A part of DownTaskInfo made on first use (Icy()).
struct TTaskIcyPart {
  uint8_t IcyReply = 0;
  int32_t IcyMetaInt = 0;
  std::string IcyName;
  std::string IcyGenre;
  std::string IcyUrl;
  std::string StreamTitle;
  uint8_t NewSongPending = 0;
  std::vector<TMP3StreamingLocalInfo> Mp3Songs;
  int32_t Mp3SongQuan = 0;
};

// Entry points of the outside libraries; null unless a library was loaded. A part of
// DownTaskInfo made on first use (Libs()).
struct TTaskLibsPart {
  void* RtmpDllHandle = nullptr;
  void* RtmpGetProc = nullptr;
  void* RtmpStopProc = nullptr;
  void* RtmpSizeProc = nullptr;
  void* RtmpTimestampProc = nullptr;
  void* RtmpPercentProc = nullptr;
  void* RtmpStatusProc = nullptr;
  void* RtmpDurationProc = nullptr;
  void* CaptureCancelProc = nullptr;
  void* CaptureSizeProc = nullptr;
  void* CapturePercentProc = nullptr;
  void* CaptureTotalProc = nullptr;
};

// RealMedia recording. A part of DownTaskInfo made on first use (Real()).
struct TTaskRealPart {
  uint8_t RealKeepSession = 0;
  int32_t RetryQuan = 0;       // failed end-of-stream checks of the session loop
  std::string RealTitle;
  std::string RealCopyright;
  std::string RealAuthor;
  uint8_t RealFirstIsVideo = 0;
  // The stream records of the run, shared by its connections; changed under DownTaskLock.
  std::shared_ptr<TRealPresentation> RealStreams;
  uint8_t RealStreamQuan = 0;
  uint8_t RealStrmFilesMade = 0;
  int32_t HeaderSegmentID = 0;
  std::vector<uint32_t> RealPacketSizes;
  int32_t RealPacketSizeQuan = 0;
};

// The part files of a stream recording. A part of DownTaskInfo made on first use (PartFiles()).
struct TTaskPartFilesPart {
  int32_t PartQuan = 0;
  int32_t PartRecQuan = 0;
  std::vector<TDownPartInfo> PartRecs;
  int32_t PartsJoined = 0;
  int64_t PartFileSize = 0;
};

// The SDP of a Windows Media RTSP session. A part of DownTaskInfo made on first use (Sdp()).
struct TTaskSdpPart {
  std::string SdpControlURL;
  std::vector<std::string> SdpControls;
  std::vector<std::string> SdpMediaTypes;
  std::vector<int32_t> SdpAsBitrates;
  std::vector<int32_t> SdpAvBitrates;
  int32_t SdpMediaQuan = 0;
};

// Request headers of the task's own. A part of DownTaskInfo made on first use (Headers()).
struct TTaskHeadersPart {
  std::string UserAgent;
  std::string Referer;
  std::string Cookie;
  uint8_t CustomHeaders = 0;
  std::string AcceptHeader;
  std::string AcceptLanguage;
  std::string AcceptEncoding;
  std::string AcceptCharset;
  std::string KeepAliveHeader;
  std::string ConnectionHeader;
};

// Login and the archive entry to take. A part of DownTaskInfo made on first use (Login()).
struct TTaskLoginPart {
  int32_t UseLogin = 0;
  std::string LoginUser;
  std::string LoginPassword;
  std::string ZipEntryName;
  std::string ZipPassword;
};

// Podcast subscription and station schedule, and the links of an episode or station task. A
// part of DownTaskInfo made on first use (Podcast()); ReadPodcast() gives zeros until then.
struct TTaskPodcastPart {
  std::string EpisodeTitle;
  std::string EpisodeDate;
  std::string LastCheckTime;   // "yyyymmddhhmm"
  uint8_t PodcastSchedule = 0;
  uint8_t RenameByTitle = 0;
  uint8_t AddReleaseDate = 0;
  int32_t CheckHours = 0;
  int32_t PodcastTaskID = 0;   // in an episode: TaskID of its subscription
  int32_t PodcastItemNo = 0;   // the caller's entry the task was added for
  std::string ScheStartTime;
  uint8_t ScheEndDateMode = 0;
  std::string ScheEndDate;
  std::string ScheEndTime;
  std::string ScheOnceDate;
  uint8_t ScheMode = 0;
  std::array<uint8_t, 7> ScheWeek{};
  std::vector<TPodcastItemInfo> PodcastItems;
  int32_t PodcastItemQuan = 0;
  int32_t EpisodeQuan = 0;
};

// Numbers and flags of stream recordings, capture runs and clip ranges. A part of DownTaskInfo
// made on first use (Stream()); ReadStream() gives zeros until then.
struct TTaskStreamPart {
  int64_t FirstTimestamp = 0;
  int64_t LastTimestamp = 0;
  int64_t ParamInt64 = 0;
  int64_t ClipStart = 0;
  int64_t ClipEnd = 0;
  int32_t RecordFlag = 0;      // non-zero = a recording run by the capture library
  int32_t CaptureID = 0;
  int32_t RunSlot = 0;         // stream kind 6: 1-based run slot held, 0 none
  int32_t PacketsReceived = 0;
  int32_t FirstTimeQuan = 0;
  int32_t JoinPercent = 0;
  int32_t CallerValue = 0;     // kept for categories "17" and "18"
  uint8_t IsLive = 0;
  uint8_t ClipRange = 0;
  uint8_t RealHasAudio = 0;
  uint8_t RealHasVideo = 0;
  uint8_t RealHasData = 0;
  uint8_t RealHasApplication = 0;
  uint8_t MmshTransport = 0;
  uint8_t HttpStreamMode = 0;
  uint8_t MmshContinue = 0;
  uint8_t WmRtspTransport = 0;
  uint8_t HeaderOnlyDone = 0;
  uint8_t RealDataFlag = 0;
  uint8_t RealResponse = 0;
  uint8_t ScheRecState = 0;    // 1 scheduled recording, 2 ended at the scheduled end
  uint8_t StopAtScheEnd = 0;
};

// Progress figures of a running task and of its conversion. A part of DownTaskInfo made on first
// use (Progress()); ReadProgress() gives zeros until then.
struct TTaskProgressPart {
  int64_t LastBytes = 0;       // bytes received at the last statistics tick
  double ConvertProgress = 0;
  int32_t Speed = 0;           // bytes per second over the last tick
  int32_t ElapsedSecs = 0;
  int32_t RemainSecs = 0;      // -1 unknown
  int32_t ConvertSlot = 0;
};

// What the servers' replies told: the size announced (-1 unknown), HTTP status and keep-alive,
// video pages read, the print of a listed FTP folder's lines (memory only). A part of
// DownTaskInfo made on first use (Reply()); ReadReply() gives zeros until then.
struct TTaskReplyPart {
  uint64_t FtpListingPrint = 0;
  int64_t ServerSize = 0;
  int32_t HttpStatus = 0;
  int32_t KeepAliveValue = 0;
  int32_t PageReadQuan = 0;
};

// The part slots of a record, made together with its first part.
struct TTaskParts {
  TTaskPart<TTaskSet2Part> set2;
  TTaskPart<TTaskAsfPart> asf;
  TTaskPart<TTaskIcyPart> icy;
  TTaskPart<TTaskLibsPart> libs;
  TTaskPart<TTaskRealPart> real;
  TTaskPart<TTaskPartFilesPart> part_files;
  TTaskPart<TTaskSdpPart> sdp;
  TTaskPart<TTaskHeadersPart> headers;
  TTaskPart<TTaskLoginPart> login;
  TTaskPart<TTaskPodcastPart> podcast;
  TTaskPart<TTaskStreamPart> stream;
  TTaskPart<TTaskProgressPart> progress;
  TTaskPart<TTaskReplyPart> reply;
};

// One task. Field names are the system's own; fields are laid out by size (eight-byte ones,
// then four-byte ones, then bytes) so the record has no gaps. Texts most tasks leave empty are
// TTaskText (one pointer each); the save folder is a TTaskSharedText, the task time a
// TTaskShortText. Groups only some tasks use live in parts made on first use
// (tasks/task_part.h); their accessors are named after the group.
struct DownTaskInfo {
  // Identity and addresses
  TTaskSharedText CategoryKey;  // category id, "!" + station id, "16" podcast, ...; shared
  std::string SourceURL;
  TTaskText RedirectURL;
  TTaskText MediaURL;
  TTaskText StationURL;
  TTaskText ContentType;
  // The validator of the object's first reply (a strong ETag, else Last-Modified), sent back as
  // If-Range; later replies must carry the same one. Empty when the server gave none.
  TTaskText HttpValidator;

  // Local files
  TTaskSharedText SaveFolder;  // shared with the tasks saved to the same folder
  std::string FileName;
  std::string RenameText;
  TTaskText UserFileName;
  std::string LocalPath;       // data goes to TempPathOf(LocalPath) while running (tasks/temp_paths.h)
  // The LocalPath a QuickTime capture was written under (its ".kaplo" round files and ".hdr"):
  // it keeps that name when the build numbers the finished file. Empty before a capture.
  TTaskText QtCapturePath;
  TTaskText FinalName;
  TTaskText FtpRelPath;
  TTaskText ConvertOutPath;

  // Texts of the lists
  TTaskText Comment;
  TTaskShortText TaskTime;     // "yyyy-mm-dd hh:mm:ss"
  TTaskText StatusText;
  TTaskText PageTitle;
  TTaskText ScheTime;          // "yyyymmdd" (a time may follow), empty = not scheduled

  // Connections, segments, mirrors and first times (field set A)
  std::vector<SavePimDownLog> PimDownLogs;
  TTaskList<TDownSegmentInfo> Segments;
  TTaskList<TMirrorInfo> Mirrors;
  TTaskList<TStreamFirstTime> FirstTimes;
  std::shared_ptr<TFileStream> LiveStream;

  // Sizes, times and progress
  int64_t TotalSize = 0;
  int64_t Duration = 0;        // ms
  int64_t FileAllocSize = 0;
  int64_t BytesReceived = 0;

  // Identity and links
  int32_t TaskID = 0;          // highest TaskID + 1 at creation
  int32_t ParentID = 0;        // TaskID of the parent, 0 top level

  // Kind, protocol and counters
  int32_t IsFolder = 0;
  int32_t UserStopped = 0;
  int32_t UrlProtocol = 0;
  int32_t RedirectProtocol = 0;
  int32_t SeqNo = 0;

  // Size, progress and connections (field set A)
  int32_t Percent = 0;
  int32_t PimsQuan = 0;        // number of connections, length of PimDownLogs
  int32_t RunningPimsQuan = 0;
  int32_t SegmentQuan = 0;
  int32_t MirrorQuan = 0;
  int32_t StreamSetNo = 0;     // 1 set A, 2 set B

  // State and conversion
  int32_t State = 0;           // StateValues
  int32_t ConvertState = 0;    // ConvertStateValues
  int32_t Resumable = 0;

  // Flags
  uint8_t LocalFileFlag = 0;   // 1 = a local file put on the converter page; never downloaded
  uint8_t SpareFlag = 0;
  uint8_t TaskKind = 0;        // TaskKindValues
  uint8_t FromLorvenchet = 0;
  uint8_t RefetchAsked = 0;
  uint8_t StreamKind = 0;      // StreamKindValues
  uint8_t CurrentProtocol = 0;    // ProtocolValues
  uint8_t ConfirmedProtocol = 0;  // ProtocolValues, 0 none yet
  bool HttpValidatorIsETag = false;
  uint8_t NodeExpanded = 0;
  uint8_t SiteSubFolder = 0;
  uint8_t AutoDownloadUrls = 0;
  uint8_t StreamSet = 0;       // 1 at start, 2 once a second output exists
  // 1 once a start has taken LocalPath for a run: from then on the files there are the
  // record's, as a finished record's are (FindOtherTaskWithFile). A task waiting for its first
  // start has written nothing there.
  uint8_t NameTaken = 0;

  // Recording options
  uint8_t OptimalImageQuality = 0;
  uint8_t SplitTagSongs = 0;

  // Windows Media header values of set A, made on first use (Asf())
  TTaskAsfPart& Asf() { return parts_.Get().asf.Get(); }
  const TTaskAsfPart& Asf() const { return parts_.Read().asf.Read(); }
  bool AsfMade() const { return parts_.Read().asf.Made(); }

  // Field set B, made on first use: Set2() makes it, Set2() const reads zeros until then.
  TTaskSet2Part& Set2() { return parts_.Get().set2.Get(); }
  const TTaskSet2Part& Set2() const { return parts_.Read().set2.Read(); }
  bool Set2Made() const { return parts_.Read().set2.Made(); }

  // ICY (MP3 stream) recording, made on first use (Icy())
  TTaskIcyPart& Icy() { return parts_.Get().icy.Get(); }
  const TTaskIcyPart& Icy() const { return parts_.Read().icy.Read(); }
  bool IcyMade() const { return parts_.Read().icy.Made(); }

  // Entry points of the outside libraries, made on first use (Libs())
  TTaskLibsPart& Libs() { return parts_.Get().libs.Get(); }
  const TTaskLibsPart& Libs() const { return parts_.Read().libs.Read(); }
  bool LibsMade() const { return parts_.Read().libs.Made(); }

  // RealMedia recording and the part files of a stream recording, made on first use
  TTaskRealPart& Real() { return parts_.Get().real.Get(); }
  const TTaskRealPart& Real() const { return parts_.Read().real.Read(); }
  bool RealMade() const { return parts_.Read().real.Made(); }
  TTaskPartFilesPart& PartFiles() { return parts_.Get().part_files.Get(); }
  const TTaskPartFilesPart& PartFiles() const { return parts_.Read().part_files.Read(); }
  bool PartFilesMade() const { return parts_.Read().part_files.Made(); }

  // Windows Media RTSP session, made on first use (Sdp())
  TTaskSdpPart& Sdp() { return parts_.Get().sdp.Get(); }
  const TTaskSdpPart& Sdp() const { return parts_.Read().sdp.Read(); }
  bool SdpMade() const { return parts_.Read().sdp.Made(); }

  // Request headers, made on first use (Headers())
  TTaskHeadersPart& Headers() { return parts_.Get().headers.Get(); }
  const TTaskHeadersPart& Headers() const { return parts_.Read().headers.Read(); }
  bool HeadersMade() const { return parts_.Read().headers.Made(); }

  // Login and archive entry, made on first use (Login())
  TTaskLoginPart& Login() { return parts_.Get().login.Get(); }
  const TTaskLoginPart& Login() const { return parts_.Read().login.Read(); }
  bool LoginMade() const { return parts_.Read().login.Made(); }

  // Podcast subscription and station schedule, made on first use (Podcast())
  TTaskPodcastPart& Podcast() { return parts_.Get().podcast.Get(); }
  const TTaskPodcastPart& Podcast() const { return parts_.Read().podcast.Read(); }
  bool PodcastMade() const { return parts_.Read().podcast.Made(); }
  const TTaskPodcastPart& ReadPodcast() const { return parts_.Read().podcast.Read(); }
  template <class F, class V>
  void SetPodcast(F TTaskPodcastPart::*field, V value) {
    SetPartField(&TTaskParts::podcast, field, value);
  }

  // Numbers and flags of stream recordings: Stream() makes the part, ReadStream() never does.
  TTaskStreamPart& Stream() { return parts_.Get().stream.Get(); }
  const TTaskStreamPart& ReadStream() const { return parts_.Read().stream.Read(); }
  bool StreamMade() const { return parts_.Read().stream.Made(); }
  // Writes one of its fields; a zero leaves a part not made yet unmade.
  template <class F, class V>
  void SetStream(F TTaskStreamPart::*field, V value) {
    SetPartField(&TTaskParts::stream, field, value);
  }

  // Progress figures: Progress() makes the part, ReadProgress() never does.
  TTaskProgressPart& Progress() { return parts_.Get().progress.Get(); }
  const TTaskProgressPart& ReadProgress() const { return parts_.Read().progress.Read(); }
  bool ProgressMade() const { return parts_.Read().progress.Made(); }
  template <class F, class V>
  void SetProgress(F TTaskProgressPart::*field, V value) {
    SetPartField(&TTaskParts::progress, field, value);
  }

  // Facts of the servers' replies: Reply() makes the part, ReadReply() never does.
  TTaskReplyPart& Reply() { return parts_.Get().reply.Get(); }
  const TTaskReplyPart& ReadReply() const { return parts_.Read().reply.Read(); }
  bool ReplyMade() const { return parts_.Read().reply.Made(); }
  template <class F, class V>
  void SetReply(F TTaskReplyPart::*field, V value) {
    SetPartField(&TTaskParts::reply, field, value);
  }

 private:
  // Writes one field of a part; a zero leaves a part not made yet unmade.
  template <class P, class F, class V>
  void SetPartField(TTaskPart<P> TTaskParts::*slot, F P::*field, V value) {
    if (value != V{} || (parts_.Read().*slot).Made()) (parts_.Get().*slot).Get().*field = static_cast<F>(value);
  }

  TTaskPart<TTaskParts> parts_;
};
