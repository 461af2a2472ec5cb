#pragma once
// The converter: the queue messages of the main window, the two encoder slots, the set-up,
// start, progress and end of a job, and the converter commands of the main window (convert
// selected files, local files, Start and Stop on the converter page, the test menu's demo).
// Every function runs on the main thread; the encoder jobs report there through the main
// window's queue.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/encoder_job.h"
#include "convert/ffmpeg_options.h"
#include "platform/messages.h"

constexpr uint32_t WM_ADDCONVERTFILES = WM_USER + 0x39;  // 0x439, 1 user files / task number
constexpr uint32_t WM_STARTCONVERT = WM_USER + 0x41;     // 0x441, 0 / 0: fill free slots
constexpr uint32_t WM_FREECONVERTSLOT = WM_USER + 0x42;  // 0x442, slot 1 or 2 / -

// One file read by WM_ADDCONVERTFILES.
struct TConvFileInfo {
  int32_t ConvState = 4;
  int32_t Reserved = 0;
  std::string ConvFileName;
  std::string OutFileName, Duration;  // nothing sets them
  int64_t FileSize = 0;
};

// Slot bytes: [0] slot 1, [1] slot 2; 1 while the slot holds a job.
extern std::array<uint8_t, 2> EncoderSlotBusy;
extern std::vector<std::string> ConvertJobQueue;  // decimal task numbers; never shortened
extern std::vector<std::string> ReadInfoQueue;    // paths to read before they are queued
extern std::vector<TConvFileInfo> ConvFileInfos;
extern int32_t ConvFileInfoQuan;
extern bool ReadInfoCancelled;
extern bool ConvOverwrite;  // the page's "Overwrite existing file"; false at start

// 1 when slot 1 is free, else 2 when slot 2 is, else 0.
int32_t GetFreeConvertSlot();
int32_t CountBusyConvertSlots();

inline constexpr const char* TxtSelectTargetFormat = "Select the target format";
inline constexpr const char* TxtNoFilesToConvert = "No files need to be converted";
inline constexpr const char* TxtConvertingStop = "Converting, continue to stop?";
inline constexpr const char* TxtCdromOutputFolder = "Output folder cannot be located in CD-ROM.";

// What the converter asks of the main window.
class ConverterView {
 public:
  virtual ~ConverterView() = default;
  virtual void ShowMessage(const std::string& text) {}
  virtual bool AskYesNo(const std::string& text) { return false; }
  // A task's row changed (conversion state, progress, file name).
  virtual void RefreshTask(int32_t taskNo) {}
  // A task was appended (local files): give it its tree node.
  virtual void AddTaskNode(int32_t taskNo) {}
  // The "Read File information" box: opened per WM_ADDCONVERTFILES, shown only for files the
  // user chose.
  virtual void OpenReadInfoBox(bool visible) {}
  virtual void SetReadInfoProgress(int32_t percent, const std::string& fileName) {}
  virtual void CloseReadInfoBox() {}
  // The test menu's memo.
  virtual void AddMemoLine(const std::string& line) {}
  // The demo shows the output-options form; true on OK.
  virtual bool ShowOutputOptions(TOutputForm& form) { return false; }
};

class TConverter {
 public:
  explicit TConverter(ConverterView& view);
  ~TConverter();
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // The converter made by the program (nullptr when none); main thread.
  static TConverter* Active();

  // Handles the converter's messages (WM_CONVERTTASKFILE, WM_ADDCONVERTFILES,
  // WM_STARTCONVERT, WM_FREECONVERTSLOT); false for any other.
  bool HandleMessage(const TMessage& m, int64_t& result);
  void OnConvertTaskFile(int64_t taskNo);
  void OnAddConvertFiles(int64_t wparam, int64_t lparam);
  void OnStartConvert();
  void OnFreeConvertSlot(int64_t slot);

  // Sets up and starts a job of the task on the slot, which the caller has marked busy.
  // False when the slot was freed again.
  bool SetupConversionJob(int32_t slot, int32_t taskNo);
  bool StartEncoderJob(const TInputOptions& in, const TOutputOptions& out, int32_t taskNo,
                       int32_t slot);
  void EncoderProgress(int32_t slot, int64_t current, int64_t total);
  void EncoderTerminate(int32_t slot, bool finished);

  // ---- Commands ----
  // "Convert selected files": the selected task numbers in tree order.
  void ConvertSelectedFiles(const std::vector<int32_t>& selected);
  // "Select local files to convert", after the open dialog: each file that probes becomes a
  // finished local-file task. Returns the task numbers added.
  std::vector<int32_t> AddLocalFiles(const std::vector<std::string>& files);
  // "Start" on the converter page.
  void StartOnConverterPage();
  // The converter branch of Stop: asks, then stops the running jobs. Their tasks become
  // "User Canceled." and the queue waits for the next Start.
  void StopConversions();

  // ---- Test menu "Convert Demo" ----
  // "Add Files To Convert" with the chosen file (empty: the dialog was cancelled).
  void DemoAddFile(const std::string& path);
  // "Start": starts the newest demo encoder.
  void DemoStart();
  int32_t CurEncoderSlot = 0;
  std::vector<std::unique_ptr<TEncoderJob>> Encoders;

  // The hidden output-options form shared by the jobs and the demo.
  TOutputForm& OptionForm() { return form_; }
  TEncoderJob& Encoder(int32_t slot) { return *slots_[slot == 2 ? 1 : 0]; }
  // Build settings of every job (processor count, AAC encoder, watermark folder).
  TBuildSettings Settings;

 private:
  void FreeSlot(int32_t slot);
  void EndJob(int32_t slot, int32_t taskNo, int32_t state);
  bool OutputTaken(const std::string& path) const;

  ConverterView& view_;
  std::array<std::unique_ptr<TEncoderJob>, 2> slots_;
  std::array<bool, 2> stopped_{};  // the user stopped the slot's job
  TOutputForm form_;
};

// The folder chosen for the output ("Select ..."): refused with a message on an optical disc;
// otherwise it gets its trailing "/", goes into `box` and becomes OutPath. False when nothing
// changed.
bool ChooseConvertOutputFolder(void* owner, const std::string& start, std::string& box,
                               ConverterView& view);
// "Open Folder": the shell opens the box's folder when the box is not blank.
void OpenConvertFolder(const std::string& boxText);
bool IsOnOpticalDisc(const std::string& folder);

// The task list's status text of a conversion state: "" for none, "Converting ... (12.50%)",
// "Convert Finished.", "Convert Error.", "User Canceled.", "Wait to Convert ...".
std::string ConvertStatusText(int32_t convertState, double progress);
