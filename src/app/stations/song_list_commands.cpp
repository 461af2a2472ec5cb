/*
 * Holds the logic of the recorded-song list, its tag form and the task detail tabs, apart from the
 * widgets. Songs are addressed by task number and 1-based song number, and their data is copied
 * out of the task record before files are opened or deleted. Deleting marks a song with state 4
 * instead of erasing it, which keeps the numbers of the other songs valid. The tab code shares
 * InfoTabMode, SelTaskNo and SelConnNo with the rest of the window.
 */
#include "app/stations/song_list_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "app/shell/main_window_globals.h"
#include "app/shell/task_info_lists.h"
#include "engine/icy_recorder.h"
#include "platform/ascii_text.h"
#include "stations/id3v1.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"

const std::array<const char*, 25> Id3GenreItems = {
    "",          "Acid Jazz", "Alternative", "Ambient",  "Blues",      "Classic Rock", "Classical",
    "Country",   "Dance",     "Disco",       "Electronic", "Folk",     "Funk",         "Hip-Hop",
    "Jazz",      "Metal",     "New Age",     "Oldies",   "Pop",        "R&B",          "Rap",
    "Reggae",    "Rock",      "Soundtrack",  "World"};

namespace {

// A folder, a missing path or an empty one gives false. Symbolic links are followed, so a link to
// a regular file counts as a file.
bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain integer conversion: a text that is not a number gives 0.
int32_t PlainInt(const std::string& text) {
  const std::string t = sqtext::Trim(text);
  if (t.empty()) return 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "12a" leaves end on the "a" and gives 0.
  // The range test must come before the cast: "3000000000" does not fit 32 bits and gives 0 as
  // well.
  if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t SongRowImage(int32_t songState) {
  switch (songState) {
    case 1: return 75;
    case 2: return 41;
    case 3: return 17;
    default: return 9;
  }
}

// The row starts in state 1 with the size text "0", until SetState and SetSizeText replace them.
// Duplicates are not checked here, and Find would return the earlier row.
void TSongRowList::AddRecordingRow(int32_t taskNo, int32_t songNo, const std::string& title) {
  rows_.push_back(TSongRow{taskNo, songNo, title, std::string(1, '0'), {}, {}, 1});
}

// Task and song number together form the key, since song numbers repeat between tasks. SetState,
// SetSizeText and Remove pass this index on, with -1 meaning that nothing was changed.
int TSongRowList::Find(int32_t taskNo, int32_t songNo) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].TaskNo == taskNo && rows_[r].SongNo == songNo) return static_cast<int>(r);
  return -1;
}

int TSongRowList::SetState(int32_t taskNo, int32_t songNo, int32_t state) {
  const int r = Find(taskNo, songNo);
  if (r >= 0) rows_[static_cast<size_t>(r)].SongState = state;
  return r;
}

int TSongRowList::SetSizeText(int32_t taskNo, int32_t songNo, const std::string& text) {
  const int r = Find(taskNo, songNo);
  if (r >= 0) rows_[static_cast<size_t>(r)].SizeText = text;
  return r;
}

// Returns the index the row had before erasing; the rows after it have moved up by one.
int TSongRowList::Remove(int32_t taskNo, int32_t songNo) {
  const int r = Find(taskNo, songNo);
  if (r >= 0) rows_.erase(rows_.begin() + r);
  return r;
}

TSongRef TSongRowList::SongOf(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  return {rows_[static_cast<size_t>(row)].TaskNo, rows_[static_cast<size_t>(row)].SongNo};
}

// Copies the fields inside WithTask, so callers can use them afterwards without holding the task.
// Valid is set only for a song number within the list: with three songs, 3 reads element 2, and 0
// or 4 changes nothing. Path is a plain concatenation, so SongFolder has to end with its
// separator.
TSongFileInfo SongFileInfo(int32_t taskNo, int32_t songNo) {
  TSongFileInfo s;
  WithTask(taskNo, [&](const DownTaskInfo* t) {
    if (songNo < 1 || static_cast<size_t>(songNo) > t->Icy().Mp3Songs.size()) return;
    const TMP3StreamingLocalInfo& song = t->Icy().Mp3Songs[static_cast<size_t>(songNo) - 1];
    s.Valid = true;
    s.Folder = song.SongFolder;
    s.FileName = song.SongFileName;
    s.Path = song.SongFolder + song.SongFileName;
    s.Title = song.SongTitle;
    s.Size = song.SongSize;
    s.State = song.SongState;
  });
  return s;
}

void MP3StreamsListDblClick(const std::vector<TSongRef>& selectedSongs, const SongListActions& actions) {
  if (selectedSongs.size() != 1) return;
  const TSongFileInfo s = SongFileInfo(selectedSongs[0].TaskNo, selectedSongs[0].SongNo);
  // State and file are both checked, because the record can outlive a file removed from the disk.
  if (!s.Valid || s.State != 2 || !IsFile(s.Path)) return;
  if (actions.ShellOpen) actions.ShellOpen(s.Path);
}

TSongPopupState MP3StreamsPopup(size_t selectedCount) {
  TSongPopupState p;
  const bool any = selectedCount > 0;
  p.OpenFolderEnabled = p.DeleteEnabled = p.CopyEnabled = any;
  return p;
}

// Only the first selected song counts. The default download folder is opened when nothing is
// selected, the song is not found or its file is gone.
void SongOpenContainingFolder(const std::vector<TSongRef>& selectedSongs, const SongListActions& actions) {
  if (!actions.ShellExplore) return;
  const TSongFileInfo s =
      selectedSongs.empty() ? TSongFileInfo{} : SongFileInfo(selectedSongs[0].TaskNo, selectedSongs[0].SongNo);
  if (s.Valid && IsFile(s.Path))
    actions.ShellExplore(s.Folder);
  else
    actions.ShellExplore(DefaultDownToPath.Get());
}

// Works from the last selected song to the first and returns the marked ones in that order. A song
// is returned even when its file stays on disk, because the result is about rows, not files. Songs
// in state 1 are still being recorded and are skipped.
std::vector<TSongRef> DeleteSongRows(const std::vector<TSongRef>& selectedSongs, bool deleteFiles) {
  std::vector<TSongRef> removed;
  for (auto it = selectedSongs.rbegin(); it != selectedSongs.rend(); ++it) {
    std::string path;
    const int32_t songNo = it->SongNo;
    // Marking and reading the path happen in one WithTask call; the file work follows outside it
    // with the copied path.
    const bool marked = WithTask(it->TaskNo, [&](DownTaskInfo* t) {
      if (songNo < 1 || static_cast<size_t>(songNo) > t->Icy().Mp3Songs.size()) return false;
      TMP3StreamingLocalInfo& song = t->Icy().Mp3Songs[static_cast<size_t>(songNo) - 1];
      if (song.SongState == 1) return false;
      song.SongState = 4;
      path = song.SongFolder + song.SongFileName;
      return true;
    }).value_or(false);
    if (!marked) continue;
    removed.push_back(*it);
    // A file another task's record names is that task's: only its row goes.
    if (!deleteFiles || !IsFile(path) || FindOtherTaskWithFile(it->TaskNo, path) != 0 ||
        ::unlink(path.c_str()) != 0)
      continue;
    // A task that named the deleted file names its last song still there (or none): its name is
    // free for another recording, which a later Download again must not reach.
    WithTask(it->TaskNo, [&](DownTaskInfo& t) {
      // A running task keeps its LocalPath, and so does one whose LocalPath is a different file.
      if (t.State != StateValues::Running && t.LocalPath == path) NameLastKeptSong(t);
    });
  }
  return removed;
}

// One line per row, such as "Title|1.50K|/music/|a.mp3|3", ended by CR LF. The final Trim drops
// the line break after the last row, and no rows give an empty text.
std::string CopySongRowsText(const std::vector<TSongRowText>& rows) {
  std::string text;
  for (const TSongRowText& r : rows)
    text += r.Title + "|" + r.Size + "|" + r.Folder + "|" + r.FileName + "|" +
            std::to_string(r.SongNo) + "\r\n";
  return sqtext::Trim(text);
}

// An empty result means the tag may be updated; otherwise it is the message to show.
std::string SongTagUpdateRefusal(int32_t taskNo, int32_t songNo) {
  const TSongFileInfo s = SongFileInfo(taskNo, songNo);
  // A file another task's record names is not the song's (its own went, the name was free).
  if (s.Valid && IsFile(s.Path) && FindOtherTaskWithFile(taskNo, s.Path) == 0) return "";
  return TxtMainCanNotFindTheFile + ": " + s.Folder + s.FileName;
}

void Mp3InfoFormShow(TMp3InfoForm& form, int32_t taskNo, int32_t songNo) {
  // Cleared first, so that no text of the previous song remains when the numbers are below 1 and
  // the function returns early.
  form = TMp3InfoForm{};
  form.Genre = "0";
  if (taskNo < 1 || songNo < 1) return;
  form.FileName = Id3SongFilePath(taskNo, songNo);
  const TId3v1Tag tag = ReadId3v1(taskNo, songNo);
  form.Title = tag.Title;
  form.Artist = tag.Artist;
  form.Album = tag.Album;
  form.Year = tag.Year;
  form.Comment = tag.Comment;
  form.Genre = std::to_string(tag.Genre);
  // Track 0 is shown as blank. Saving reverses this, since PlainInt turns a blank text into 0.
  form.Track = tag.Track == 0 ? "" : std::to_string(tag.Track);
}

TMp3InfoSaveResult Mp3InfoFormSave(const TMp3InfoForm& form, int32_t taskNo, int32_t songNo) {
  const int32_t result =
      WriteId3v1(taskNo, songNo, sqtext::Trim(form.Title), sqtext::Trim(form.Artist),
                 sqtext::Trim(form.Album), sqtext::Trim(form.Year), sqtext::Trim(form.Comment),
                 PlainInt(form.Genre), PlainInt(form.Track));
  // Every result other than Written is reported with the same failure text.
  if (result == Id3WriteResult::Written) return {true, Id3UpdateOkText};
  return {false, Id3UpdateFailedText};
}

std::string Mp3StreamsInfoCaption(int32_t taskNo) {
  return "Broadcaster: " +
         WithTask(taskNo, [](const DownTaskInfo& t) { return t.Icy().IcyName; }).value_or(std::string());
}

std::vector<TMp3StreamsInfoRow> Mp3StreamsInfoRows(int32_t taskNo) {
  std::vector<TMp3StreamsInfoRow> rows;
  const TTaskInfoSnapshot snap = SnapshotTaskInfo(taskNo);
  for (size_t i = 0; i < snap.Mp3Songs.size(); ++i) {
    const TMP3StreamingLocalInfo& s = snap.Mp3Songs[i];
    // Deleted songs are skipped but still counted: with song 2 of three deleted, the rows carry
    // the numbers 1 and 3, which still match the task's song list.
    if (s.SongState == 4) continue;
    rows.push_back({s.SongTitle, SongSizeText(s.SongSize), s.SongFolder, s.SongFileName,
                    std::to_string(i + 1)});
  }
  return rows;
}

TViewFileInfo ViewFileInfoFill(int32_t taskNo) {
  TViewFileInfo v;
  WithTask(taskNo, [&v](const DownTaskInfo& t) { v.FileName = t.LocalPath; });
  return v;
}

// One button per connection of the task, connection 1 pressed and its log shown.
static void ShowConnLogButtons(int32_t taskNo, DetailTabsView& view) {
  const int32_t pims = WithTask(taskNo, [](const DownTaskInfo& t) { return t.PimsQuan; }).value_or(0);
  // With three connections, buttons 2 and 3 get true and 4 to 8 get false. A task that is not
  // found counts as 0, which leaves button 1 alone.
  for (int32_t k = 2; k <= 8; ++k) view.SetLogButton(k, pims >= k, true, false);
  SelConnNo = 1;
  view.SetLogButton(1, true, true, true);
  view.ShowConnLog(taskNo, 1);
}

void ResetConnLogTab(DetailTabsView& view) {
  // Mode 2 is the value InfoTabSetChange stores for the log tab; in another mode the buttons are
  // left as they are.
  if (InfoTabMode.load() != 2) return;
  ShowConnLogButtons(SelTaskNo.load(), view);
}

// The tab index is not the stored mode: tabs 0, 1, 2 and 3 store 0, 5, 2 and 4, so code reading
// InfoTabMode must compare with the latter. The selected task is read once, so that one switch
// works with one task throughout. SelConnNo becomes 1 on the log tab with a task selected and 0 in
// the other handled cases; an unknown tab changes nothing.
void InfoTabSetChange(int32_t tab, DetailTabsView& view) {
  const int32_t sel = SelTaskNo.load();
  switch (tab) {
    case 0:
      InfoTabMode = 0;
      SelConnNo = 0;
      if (sel <= 0)
        view.SetInfoListCaptions();
      else
        view.ShowTaskInfo(sel);
      view.BringPanelToFront(0);
      break;
    case 1:
      InfoTabMode = 5;
      SelConnNo = 0;
      if (sel > 0)
        view.ShowStreamInfo(sel);
      else
        view.ClearSongList();
      view.BringPanelToFront(1);
      break;
    case 2: {
      InfoTabMode = 2;
      if (sel <= 0) {
        for (int32_t k = 2; k <= 8; ++k) view.SetLogButton(k, false, true, false);
        view.SetLogButton(1, true, false, false);
        SelConnNo = 0;
        view.ClearLogList();
      } else {
        ShowConnLogButtons(sel, view);
      }
      view.BringPanelToFront(2);
      break;
    }
    case 3:
      InfoTabMode = 4;
      SelConnNo = 0;
      // A negative selection is passed as 0, so the view has one value for no task.
      view.ShowMirrorList(sel > 0 ? sel : 0);
      view.BringPanelToFront(3);
      break;
    default: break;
  }
}
