/*
 * Prepares the texts and rows of the task information lists. SnapshotTaskInfo copies what they
 * need from the task table in one WithTask call, and the functions taking a snapshot then work on
 * that copy without going back to the table. StreamSet 2 selects the fields of the second output,
 * such as TotalSize2, in place of the first. The captions and values are separate arrays matched
 * only by position.
 */
#include "app/shell/task_info_lists.h"

#include <mutex>

#include "tasks/format_settings.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

std::vector<std::string> MirrorUrlRows(int32_t taskNo) {
  std::vector<std::string> urls;
  WithTask(taskNo, [&](const DownTaskInfo& t) {
    size_t n = t.Mirrors.size();
    // The stored count can only shorten the list: with 5 entries, MirrorQuan 3 gives 3 rows, while
    // 8 or -1 gives all 5.
    if (t.MirrorQuan >= 0 && size_t(t.MirrorQuan) < n) n = size_t(t.MirrorQuan);
    for (size_t i = 0; i < n; ++i) urls.push_back(t.Mirrors[i].MirrorURL);
  });
  return urls;
}

// For a number that names no task the callback does not fill the snapshot, and Valid tells the
// caller so. connNo counts from 1; a value outside the task's logs leaves LogLines empty but the
// rest filled.
TTaskInfoSnapshot SnapshotTaskInfo(int32_t taskNo, int32_t connNo) {
  TTaskInfoSnapshot s;
  WithTask(taskNo, [&](const DownTaskInfo* t) {
    s.Valid = true;
    s.TaskNo = taskNo;
    s.SourceURL = t->SourceURL;
    s.Comment = t->Comment;
    s.LocalPath = t->LocalPath;
    s.LocalPath2 = t->Set2().LocalPath2;
    s.TaskTime = t->TaskTime;
    s.IsFolder = t->IsFolder;
    s.TotalSize = t->TotalSize;
    s.TotalSize2 = t->Set2().TotalSize2;
    s.Duration = t->Duration;
    s.Duration2 = t->Set2().Duration2;
    s.BytesReceived = t->BytesReceived;
    s.BytesReceived2 = t->Set2().BytesReceived2;
    s.IsLive = t->ReadStream().IsLive;
    s.StreamKind = t->StreamKind;
    s.State = t->State;
    s.Percent = t->Percent;
    s.PartsJoined = t->PartFiles().PartsJoined;
    s.PartQuan = t->PartFiles().PartQuan;
    s.JoinPercent = t->ReadStream().JoinPercent;
    s.Resumable = t->Resumable;
    s.StreamSet = t->StreamSet;
    s.IcyName = t->Icy().IcyName;
    s.IcyGenre = t->Icy().IcyGenre;
    s.StreamTitle = t->Icy().StreamTitle;
    size_t songs = t->Icy().Mp3Songs.size();
    // Same rule as for the mirrors: the count is capped at the vector's size, which keeps the end
    // iterator below in range, and a negative count takes all songs.
    if (t->Icy().Mp3SongQuan >= 0 && size_t(t->Icy().Mp3SongQuan) < songs) songs = size_t(t->Icy().Mp3SongQuan);
    s.Mp3Songs.assign(t->Icy().Mp3Songs.begin(), t->Icy().Mp3Songs.begin() + std::ptrdiff_t(songs));
    if (connNo >= 1 && size_t(connNo) <= t->PimDownLogs.size()) {
      const SavePimDownLog& c = t->PimDownLogs[size_t(connNo - 1)];
      // Here a negative count means no lines, unlike the songs and mirrors.
      size_t lines = c.LogLineQuan < 0 ? 0 : std::min<size_t>(size_t(c.LogLineQuan), c.LogLines.size());
      s.LogLines.assign(c.LogLines.begin(), c.LogLines.begin() + std::ptrdiff_t(lines));
    }
  });
  return s;
}

// The order must match the indexes 0 to 11 that InfoListValues fills; moving one entry here puts
// values under the wrong caption.
TInfoListTexts InfoListCaptions() {
  return {TxtColURL,  TxtColComment,   TxtColLocalFile,  TxtColSize,
          TxtColTimeLength, TxtColRate, TxtColDate,      TxtColResumable,
          TxtColStreams, TxtColBroadcaster, TxtColGenre, TxtColStreamTitle};
}

std::string StreamKindText(int32_t streamKind) {
  switch (streamKind) {
    case 0: return "General File Download";
    case 1: return "Windows Media";
    case 2: return "Real Media";
    case 3: return "Apple Stream Media";
    case 4: return "SHOUTcast Audio Streaming";
    case 5: return "Flash Video Streaming";
    case 6: return "Flash Video Streaming(Rtmp)";
    default: return {};
  }
}

namespace {

bool SecondOutput(const TTaskInfoSnapshot& t) { return t.StreamSet == 2; }

}  // namespace

// The tests run in order: a live stream shows no numbers, and a stream kind other than 0 in state
// 10 shows the joining of its parts, for example "3/8 ", TxtMainProcessing and ": 40%". Otherwise
// bytes and percent are shown, but a stream whose total is 0 gives an empty text, while kind 0
// shows them regardless.
std::string InfoProgressText(const TTaskInfoSnapshot& t) {
  if (t.IsLive != 0) return "Live";
  const int64_t total = SecondOutput(t) ? t.TotalSize2 : t.TotalSize;
  const int64_t received = SecondOutput(t) ? t.BytesReceived2 : t.BytesReceived;
  const std::string done = std::to_string(received) + " (" + std::to_string(t.Percent) + "%)";
  if (t.StreamKind != 0) {
    if (t.State == 10)
      return std::to_string(t.PartsJoined) + "/" + std::to_string(t.PartQuan) + " " +
             TxtMainProcessing + ": " + std::to_string(t.JoinPercent) + "%";
    return total != 0 ? done : std::string();
  }
  return done;
}

TInfoListTexts InfoListValues(const TTaskInfoSnapshot& t) {
  TInfoListTexts v;
  // Texts not set below stay empty, so an invalid snapshot or another StreamSet gives blank values
  // throughout.
  if (!t.Valid || (t.StreamSet != 1 && t.StreamSet != 2)) return v;
  const bool second = SecondOutput(t);
  const int64_t size = second ? t.TotalSize2 : t.TotalSize;
  const int64_t duration = second ? t.Duration2 : t.Duration;
  v[0] = t.SourceURL;
  v[1] = t.Comment;
  v[2] = second ? t.LocalPath2 : t.LocalPath;
  v[3] = t.IsFolder == 1 ? std::to_string(size) : std::to_string(size) + " bytes";
  // The stored duration is divided by 1000 for display, so 90000 is shown as 90 seconds; 0 leaves
  // the field empty.
  if (t.IsFolder != 1 && duration != 0) v[4] = FormatFloat(double(duration) / 1000.0, 3) + " sec";
  v[5] = InfoProgressText(t);
  v[6] = t.TaskTime;
  v[7] = t.Resumable != 0 ? TxtMainYes : TxtMainNo;
  v[8] = StreamKindText(t.StreamKind);
  // For the second output these three fields stay empty.
  if (!second) {
    v[9] = t.IcyName;
    v[10] = t.IcyGenre;
    v[11] = t.StreamTitle;
  }
  return v;
}

// Each limit belongs to the next unit: 1023 gives "1023 Byte", 1024 is already divided and marked
// "K". Sizes below 1 give an empty text.
std::string SongSizeText(int64_t size) {
  if (size < 1) return {};
  if (size < 1024) return std::to_string(size) + " Byte";
  if (size < 1048576) return FormatFloat(double(size) / 1024.0, 2) + "K";
  if (size < 1073741824) return FormatFloat(double(size) / 1048576.0, 2) + "M";
  return FormatFloat(double(size) / 1073741824.0, 2) + "G";
}

std::vector<TSongRow> SongRows(const TTaskInfoSnapshot& t) {
  std::vector<TSongRow> rows;
  for (size_t i = 0; i < t.Mp3Songs.size(); ++i) {
    const TMP3StreamingLocalInfo& s = t.Mp3Songs[i];
    // Skipped songs still use up their number: if the second of three is in state 4, the rows are
    // numbered 1 and 3. A row's number minus 1 therefore remains its index in Mp3Songs.
    if (s.SongState == 4) continue;
    rows.push_back(
        {t.TaskNo, int32_t(i + 1), s.SongTitle, SongSizeText(s.SongSize), s.SongFolder, s.SongFileName, s.SongState});
  }
  return rows;
}

std::string BroadcasterPanelText(const TTaskInfoSnapshot& t) {
  return "  " + TxtColBroadcaster + ": " + t.IcyName;
}

// A line is one kind character, a caption, "|" and the text: "2Reply|200 OK" gives image 2,
// caption "Reply" and text "200 OK". Only the first bar splits, so later ones stay in the text.
// Without a bar the whole line, first character included, is the text.
std::vector<TLogRow> ConnLogRows(const TTaskInfoSnapshot& t) {
  std::vector<TLogRow> rows;
  for (const std::string& line : t.LogLines) {
    TLogRow r;
    size_t bar = line.find('|');
    if (bar == std::string::npos) {
      r.Text = line;
    } else {
      // A bar at position 0 or 1 leaves no caption; the test also keeps bar - 1 from wrapping
      // round at 0.
      r.Caption = bar > 1 ? line.substr(1, bar - 1) : std::string();
      r.Text = line.substr(bar + 1);
    }
    const char kind = line.empty() ? '\0' : line[0];
    // Any first character outside "0" to "4", or an empty line, gets image 31.
    r.ImageIndex = (kind >= '0' && kind <= '4') ? kind - '0' : 31;
    rows.push_back(std::move(r));
  }
  return rows;
}
