/*
 * Runs conversions of finished tasks and local files through two encoder slots and writes the
 * outcome into the task records. ConvertSelectedFiles marks a task as waiting and sends
 * WM_CONVERTTASKFILE; its file is then probed, its number goes into ConvertJobQueue, and
 * WM_STARTCONVERT hands waiting tasks to free slots. A task's ConvertState decides whether a
 * queued number is still to be done, and EncoderSlotBusy whether a slot may be taken. When a job
 * ends, EncoderTerminate updates the record and frees the slot, and posts WM_STARTCONVERT again
 * unless the user stopped the job. The demo methods use the separate list Encoders and stay
 * outside this queue.
 */
#include "convert/converter.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "convert/conv_presets.h"
#include "convert/media_probe.h"
#include "platform/main_window_queue.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "tasks/system_helpers.h"
#include "tasks/task_family.h"
#include "platform/number_text.h"
#include "platform/services.h"
#include "platform/ascii_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

// Index 0 is slot 1 and index 1 is slot 2; 1 means taken. A slot is marked before its job is set
// up, so every failing path has to free it again.
std::array<uint8_t, 2> EncoderSlotBusy{};
std::vector<std::string> ConvertJobQueue;
std::vector<std::string> ReadInfoQueue;
std::vector<TConvFileInfo> ConvFileInfos;
int32_t ConvFileInfoQuan = 0;
bool ReadInfoCancelled = false;
bool ConvOverwrite = false;

namespace {

TConverter* g_active = nullptr;

bool FolderExists(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns -1 for a missing path or one that is no regular file, and 0 for an empty file. Callers
// use >= 0 for "exists" and > 0 for "has content".
int64_t RegularFileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// Compares device and inode, so two spellings or links of one file count as the same. The texts
// are compared only when either path cannot be examined.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the closing slash: "/a/b.mp3" gives "/a/", and a name without a slash gives an empty text.
std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Slot numbers are 1-based so that 0 can mean that both are taken.
int32_t GetFreeConvertSlot() {
  if (EncoderSlotBusy[0] == 0) return 1;
  if (EncoderSlotBusy[1] == 0) return 2;
  return 0;
}

int32_t CountBusyConvertSlots() {
  return (EncoderSlotBusy[0] == 1 ? 1 : 0) + (EncoderSlotBusy[1] == 1 ? 1 : 0);
}

TConverter::TConverter(ConverterView& view) : view_(view) {
  slots_[0] = std::make_unique<TEncoderJob>();
  slots_[1] = std::make_unique<TEncoderJob>();
  Settings.AppFolder = AppFolder;
  Settings.ProcessorCount = GetProcessorCount();
  Settings.AacEncoder = PickAacEncoder();
  // The callback captures this converter, so a copy of Settings must not be used after the
  // converter is gone.
  Settings.Taken = [this](const std::string& p) { return OutputTaken(p); };
  g_active = this;
}

TConverter::~TConverter() {
  // A converter created later may already have taken the place of this one, and then its pointer
  // must stay.
  if (g_active == this) g_active = nullptr;
}

TConverter* TConverter::Active() { return g_active; }

// Returns false for messages that are not the converter's, leaving them to the caller. The four it
// handles give the result 0.
bool TConverter::HandleMessage(const TMessage& m, int64_t& result) {
  result = 0;
  switch (m.Msg) {
    case WM_CONVERTTASKFILE: OnConvertTaskFile(m.WParam); return true;
    case WM_ADDCONVERTFILES: OnAddConvertFiles(m.WParam, m.LParam); return true;
    case WM_STARTCONVERT: OnStartConvert(); return true;
    case WM_FREECONVERTSLOT: OnFreeConvertSlot(m.WParam); return true;
    default: return false;
  }
}

void TConverter::OnConvertTaskFile(int64_t taskNo) {
  // The range is checked before the value is narrowed to 32 bits; otherwise a large number could
  // turn into another task's number.
  if (taskNo < 1 || taskNo > INT32_MAX) return;
  const int32_t n = static_cast<int32_t>(taskNo);
  const std::string out = OutPath.Get();
  if (!FolderExists(out)) ForceFolderPath(out);
  std::string path = WithTask(n, [](DownTaskInfo* t) { return t->LocalPath; }).value_or(std::string());
  if (path.empty()) return;
  // The path goes through ReadInfoQueue because OnAddConvertFiles takes its files from there; the
  // task number travels beside it as lparam.
  ReadInfoQueue.push_back(path);
  OnAddConvertFiles(0, n);
}

void TConverter::OnAddConvertFiles(int64_t wparam, int64_t lparam) {
  view_.OpenReadInfoBox(wparam != 0);
  ReadInfoCancelled = false;
  // The count is fixed before the loop, so the percentages have a steady base: three files show
  // 33, 66 and 100.
  const size_t count = ReadInfoQueue.size();
  for (size_t i = 0; i < count && !ReadInfoCancelled; ++i) {
    const std::string path = ReadInfoQueue[i];
    ConvFileInfos.push_back(TConvFileInfo{4, 0, path, {}, {}, 0});
    ConvFileInfoQuan = static_cast<int32_t>(ConvFileInfos.size());
    view_.SetReadInfoProgress(static_cast<int32_t>((i + 1) * 100 / count), NamePart(path));
    if (!FfmpegAvailable()) break;
    TMediaInfo info;
    // An unreadable file is passed over without a queue entry, and the loop goes on with the next
    // one.
    if (!ProbeMedia(path, info)) continue;
    ConvFileInfos.back().FileSize = ParseProbeInfoText(info.InfoText, true).FileSize;
    // Catches a cancel that came in during the probe, before the file is queued.
    if (ReadInfoCancelled) break;
    ConvertJobQueue.push_back(std::to_string(lparam));
    // With both slots taken no message is needed, since a job that ends by itself posts
    // WM_STARTCONVERT.
    if (GetFreeConvertSlot() != 0) MainWindowQueue::Instance().PostMessage(WM_STARTCONVERT, 0, 0);
  }
  view_.CloseReadInfoBox();
  ReadInfoQueue.clear();
}

void TConverter::OnStartConvert() {
  const std::string out = OutPath.Get();
  if (!FolderExists(out) && !ForceFolderPath(out)) return;
  // The walk starts at the front each time and removes nothing. Numbers already converting or done
  // are skipped by their state, so repeated messages do not start a task twice.
  for (size_t i = 0; i < ConvertJobQueue.size(); ++i) {
    const int32_t n = sqtext::ParseInt32(ConvertJobQueue[i]).value_or(0);
    if (n < 1) continue;
    const int32_t state = WithTask(n, [](DownTaskInfo* t) { return t->ConvertState; }).value_or(-2);
    if (state != ConvertStateValues::Waiting) continue;
    const int32_t slot = GetFreeConvertSlot();
    if (slot == 0) return;
    // The slot is taken before the setup, which frees it again on failure. The loop then offers
    // the same slot to the next waiting task.
    EncoderSlotBusy[static_cast<size_t>(slot - 1)] = 1;
    SetupConversionJob(slot, n);
  }
}

void TConverter::OnFreeConvertSlot(int64_t slot) {
  if (slot != 1 && slot != 2) return;
  TEncoderJob& e = Encoder(static_cast<int32_t>(slot));
  if (e.Running()) {
    // The mark must be set before Stop, because EncoderTerminate reads it to tell a user's stop
    // from an error.
    stopped_[static_cast<size_t>(slot - 1)] = true;
    e.Stop();  // the end event frees the slot
    return;
  }
  EncoderSlotBusy[static_cast<size_t>(slot - 1)] = 0;
  e.ClearTasks();
}

void TConverter::FreeSlot(int32_t slot) {
  EncoderSlotBusy[static_cast<size_t>(slot - 1)] = 0;
  Encoder(slot).ClearTasks();
}

// Used as the Taken check of the output settings. A name is taken when a job of either encoder
// list writes to it, even before the file exists, or when the file exists and a task's record
// names it. Other existing files do not count as taken here.
bool TConverter::OutputTaken(const std::string& path) const {
  for (const auto& e : slots_)
    if (e->HasJob() && e->Output().FileName == path) return true;
  for (const auto& e : Encoders)
    if (e && e->HasJob() && e->Output().FileName == path) return true;
  // Overwriting never reaches a file that a task's record names.
  return RegularFileSize(path) >= 0 && FindOtherTaskWithFile(0, path) != 0;
}

bool TConverter::SetupConversionJob(int32_t slot, int32_t taskNo) {
  if (!FfmpegAvailable()) {
    FreeSlot(slot);
    return false;
  }
  const std::string input =
      WithTask(taskNo, [](DownTaskInfo* t) { return t->LocalPath; }).value_or(std::string());
  TMediaInfo info;
  const TConvertFmtInfo* preset = ConvertFmtAt(ConvID);
  // Both checks come before the record is touched, so a missing preset or an unreadable input
  // leaves the task unchanged.
  if (preset == nullptr || !ProbeMedia(input, info)) {
    FreeSlot(slot);  // the task stays waiting
    return false;
  }
  WithTask(taskNo, [slot](DownTaskInfo* t) {
    t->ConvertState = ConvertStateValues::Converting;
    t->SetProgress(&TTaskProgressPart::ConvertSlot, slot);
    t->SetProgress(&TTaskProgressPart::ConvertProgress, 0);
  });
  TEncoderJob& encoder = Encoder(slot);
  // Progress and end events find their task through Tag, so it must be set before the encoder
  // starts.
  encoder.Tag = taskNo;
  AttachDecoder(form_, info);
  // The order matters: the preset's options are loaded first, then the overwrite choice and output
  // path are put over them, and only then are the job options built from the form.
  LoadOptionsIntoForm(form_, preset->CurOptions);
  form_.chkOverwrite = ConvOverwrite;
  form_.edtOutPath = ConvSameAsFolder ? std::string(SameAsInput) : OutPath.Get();
  TOutputOptions out = BuildOutputOptions(form_, Settings);
  TInputOptions in = BuildInputOptions(form_);
  view_.RefreshTask(taskNo);
  return StartEncoderJob(in, out, taskNo, slot);
}

bool TConverter::StartEncoderJob(const TInputOptions& in, const TOutputOptions& out,
                                 int32_t taskNo, int32_t slot) {
  TEncoderJob& encoder = Encoder(slot);
  // The form's duration is used only when the form still describes this job's input. Otherwise the
  // total is 0.
  const int64_t total = form_.Input.FileName == in.FileName && form_.Duration > 0 ? form_.Duration : 0;
  // Clears a mark left from an earlier job, which would turn an error of this one into a cancel.
  stopped_[static_cast<size_t>(slot - 1)] = false;
  bool ok = encoder.SetJob(in, out, total);
  if (ok && taskNo > 0)
    WithTask(taskNo, [&out](DownTaskInfo* t) {
      t->ConvertOutPath = out.FileName;
    });
  if (ok) {
    TEncoderJob::Events ev;
    ev.Progress = [this, slot](int64_t cur, int64_t tot) { EncoderProgress(slot, cur, tot); };
    ev.Terminate = [this, slot](bool finished) { EncoderTerminate(slot, finished); };
    ok = encoder.Start(std::move(ev));
  }
  if (!ok) {
    // A job that cannot start frees its slot at once; its task is marked and the queue goes on.
    if (!out.FileName.empty() && RegularFileSize(out.FileName) == 0) ::unlink(out.FileName.c_str());
    EndJob(slot, taskNo, ConvertStateValues::Error);
    MainWindowQueue::Instance().PostMessage(WM_STARTCONVERT, 0, 0);
    return false;
  }
  return true;
}

void TConverter::EncoderProgress(int32_t slot, int64_t current, int64_t total) {
  const int32_t taskNo = Encoder(slot).Tag;
  if (taskNo <= 0) return;
  double percent = 0;
  // An unknown total or a negative position shows 0. The quotient is tested first, so the
  // multiplication is reached only below the total: 50 of 200 gives 25, and 250 of 200 gives 100.
  // Fractions are dropped.
  if (total > 0 && current >= 0) {
    int64_t p = current / total >= 1 ? 100 : current * 100 / total;
    percent = static_cast<double>(p);
  }
  WithTask(taskNo, [percent](DownTaskInfo* t) {
    if (t) t->SetProgress(&TTaskProgressPart::ConvertProgress, percent);
  });
  view_.RefreshTask(taskNo);
}

// Common end of jobs that failed or were stopped. The slot is freed before the task is marked, and
// starting the next job is left to the caller.
void TConverter::EndJob(int32_t slot, int32_t taskNo, int32_t state) {
  FreeSlot(slot);
  if (taskNo > 0)
    WithTask(taskNo, [state](DownTaskInfo* t) {
      t->ConvertState = state;
    });
  if (taskNo > 0) view_.RefreshTask(taskNo);
}

void TConverter::EncoderTerminate(int32_t slot, bool finished) {
  TEncoderJob& encoder = Encoder(slot);
  // Task number, output name and stop mark are copied out first, because FreeSlot clears the
  // encoder's tasks and the mark is reset for the next job.
  const int32_t taskNo = encoder.Tag;
  const std::string output = encoder.Output().FileName;
  const bool userStopped = stopped_[static_cast<size_t>(slot - 1)];
  stopped_[static_cast<size_t>(slot - 1)] = false;
  if (!finished) {
    // The original stays; the partial output goes.
    if (!output.empty()) ::unlink(output.c_str());
    EndJob(slot, taskNo,
           userStopped ? ConvertStateValues::Cancelled : ConvertStateValues::Error);
    // After a user's stop nothing is posted, so the waiting tasks do not move up into the freed
    // slot.
    if (!userStopped) MainWindowQueue::Instance().PostMessage(WM_STARTCONVERT, 0, 0);
    return;
  }
  if (taskNo > 0) {
    std::string deleted;
    WithTask(taskNo, [taskNo, &output, &deleted](DownTaskInfo* t) {
      t->Progress().ConvertProgress = 100;
      t->ConvertState = ConvertStateValues::Finished;
      // A download's input file goes only when the output is another, non-empty file, and never
      // while another task's record names it (a song a later recording saved under a name this
      // task's file had left free, say).
      if (t->LocalFileFlag == 0 && RegularFileSize(t->LocalPath) >= 0 &&
          RegularFileSize(output) > 0 && !SameFile(t->LocalPath, output) &&
          FindOtherTaskWithFile(taskNo, t->LocalPath) == 0 && ::unlink(t->LocalPath.c_str()) == 0)
        deleted = t->LocalPath;
      // From here on the record names the converted file, so a later conversion of this task
      // starts from that one. The old path survives only in the local variable deleted.
      t->LocalPath = output;
      t->FileName = NamePart(output);
    });
    // A recording's song whose file went leaves its list.
    if (!deleted.empty()) ForgetDeletedSongFile(taskNo, deleted);
  }
  FreeSlot(slot);
  if (taskNo > 0) view_.RefreshTask(taskNo);
  MainWindowQueue::Instance().PostMessage(WM_STARTCONVERT, 0, 0);
}

void TConverter::ConvertSelectedFiles(const std::vector<int32_t>& selected) {
  // Without a chosen preset nothing is marked, so no task is left waiting for a format.
  if (ConvID <= 0) {
    view_.ShowMessage(TxtSelectTargetFormat);
    return;
  }
  bool sent = false;
  for (int32_t n : selected) {
    const bool take = WithTask(n, [](DownTaskInfo* t) {
      if (t->State != StateValues::Finished) return false;
      // A task already waiting or converting is not taken again, which keeps its number from being
      // queued twice. The state is tested and set in the same call.
      if (t->ConvertState == ConvertStateValues::Converting ||
          t->ConvertState == ConvertStateValues::Waiting)
        return false;
      // Must be set before the message goes out, since OnStartConvert takes only waiting tasks.
      t->ConvertState = ConvertStateValues::Waiting;
      return true;
    }).value_or(false);
    if (!take) continue;
    view_.RefreshTask(n);
    MainWindowQueue::Instance().SendMessage(WM_CONVERTTASKFILE, n, 0);
    sent = true;
  }
  if (!sent) view_.ShowMessage(TxtNoFilesToConvert);
}

std::vector<int32_t> TConverter::AddLocalFiles(const std::vector<std::string>& files) {
  std::vector<int32_t> added;
  for (const std::string& file : files) {
    // A file the probe cannot read gives an empty text and gets no task.
    const std::string text = ProbeMediaFileInfo(file);
    if (text.empty()) continue;
    const TProbeTextValues v = ParseProbeInfoText(text, false);
    const int32_t n = DownTasks.Append();
    AddedTaskQuan.fetch_add(1);
    WithTask(n, [&](DownTaskInfo* t) {
      // Marks the file as the user's own, so a finished conversion does not delete it.
      t->LocalFileFlag = 1;
      t->ParentID = 0;
      t->SourceURL = "file://";
      t->CategoryKey = "30";
      t->IsFolder = 0;
      t->LocalPath = file;
      t->SaveFolder = FolderPart(file);
      t->FileName = NamePart(file);
      // The file is already complete, and ConvertSelectedFiles accepts only finished tasks.
      t->State = StateValues::Finished;
      t->Percent = 100;
      t->ConvertState = ConvertStateValues::None;
      t->TotalSize = v.FileSize;
      t->Duration = v.DurationSeconds();
    });
    view_.AddTaskNode(n);
    added.push_back(n);
  }
  return added;
}

void TConverter::StartOnConverterPage() {
  MainWindowQueue::Instance().PostMessage(WM_STARTCONVERT, 0, 0);
}

void TConverter::StopConversions() {
  // The question appears only when a slot is taken. Waiting tasks keep their state and are not
  // cancelled here.
  if (CountBusyConvertSlots() == 0) return;
  if (!view_.AskYesNo(TxtConvertingStop)) return;
  for (int32_t slot = 1; slot <= 2; ++slot) {
    if (EncoderSlotBusy[static_cast<size_t>(slot - 1)] != 1) continue;
    TEncoderJob& e = Encoder(slot);
    if (e.Running()) {
      stopped_[static_cast<size_t>(slot - 1)] = true;
      e.Stop();  // the end event frees the slot and marks the task
    } else {
      // A slot that is taken but not running gets no end event, so it is freed here.
      FreeSlot(slot);
    }
  }
}

// Each call opens a new encoder at the end of Encoders, even when the file then fails to load or
// the options are cancelled. Such an encoder stays without a job.
void TConverter::DemoAddFile(const std::string& path) {
  ++CurEncoderSlot;
  Encoders.resize(static_cast<size_t>(CurEncoderSlot));
  if (!Encoders.back()) Encoders.back() = std::make_unique<TEncoderJob>();
  if (!FfmpegAvailable()) {
    view_.AddMemoLine("ffmpeg (" + FfmpegProgram + ") cannot be run");
    return;
  }
  if (path.empty()) return;
  TMediaInfo info;
  if (!ProbeMedia(path, info)) {
    view_.AddMemoLine("");
    view_.AddMemoLine("***File load error: " + path + " is not a readable media file");
    view_.AddMemoLine("");
    return;
  }
  AttachDecoder(form_, info);
  if (!view_.ShowOutputOptions(form_)) return;
  TOutputOptions out = BuildOutputOptions(form_, Settings);
  TInputOptions in = BuildInputOptions(form_);
  Encoders.back()->SetJob(in, out, form_.Duration);
}

void TConverter::DemoStart() {
  // Starts only the encoder added last, and does nothing before the first DemoAddFile. No events
  // are passed, so no task record or slot changes.
  if (CurEncoderSlot < 1 || static_cast<size_t>(CurEncoderSlot) > Encoders.size()) return;
  TEncoderJob* e = Encoders[static_cast<size_t>(CurEncoderSlot - 1)].get();
  if (e == nullptr) return;
  e->Start({});
}

bool IsOnOpticalDisc(const std::string& folder) {
  struct statfs fs {};
  // A folder that is empty or cannot be examined counts as not on a disc, so it is not refused for
  // that reason.
  if (folder.empty() || ::statfs(folder.c_str(), &fs) != 0) return false;
  constexpr long kIso9660 = 0x9660, kUdf = 0x15013346;
  return fs.f_type == kIso9660 || fs.f_type == kUdf;
}

bool ChooseConvertOutputFolder(void* owner, const std::string& start, std::string& box,
                               ConverterView& view) {
  std::string folder = start;
  if (!BrowseForFolder(owner, folder, "Select Output Folder")) return false;
  // A cancelled or refused choice returns before box and OutPath are written, so the earlier
  // folder stays in force.
  if (IsOnOpticalDisc(folder)) {
    view.ShowMessage(TxtCdromOutputFolder);
    return false;
  }
  // The stored folder ends in a slash: "/home/music" becomes "/home/music/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  box = folder;
  OutPath = box;
  return true;
}

void OpenConvertFolder(const std::string& boxText) {
  const std::string folder = sqtext::Trim(boxText);
  if (folder.empty()) return;
  if (auto shell = GetShellService()) shell->Open(folder);
}

// The progress value matters only while converting: 45 gives "Converting ... (45.00%)". States
// without a text of their own, such as None, give an empty one.
std::string ConvertStatusText(int32_t convertState, double progress) {
  switch (convertState) {
    case ConvertStateValues::Converting: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Converting ... (%.2f%%)", progress);
      return buf;
    }
    case ConvertStateValues::Finished: return "Convert Finished.";
    case ConvertStateValues::Error: return "Convert Error.";
    case ConvertStateValues::Cancelled: return "User Canceled.";
    case ConvertStateValues::Waiting: return "Wait to Convert ...";
    default: return "";
  }
}
