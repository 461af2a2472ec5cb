#pragma once
// The subscription dialog without widgets: what showing puts into its controls, and OK's checks
// and write-back, which add a subscription task or change one.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// The dialog's controls as values. Times and dates are the texts the pickers show:
// "hh:mm:ss" and "yyyy-mm-dd".
struct PodcastPropertyForm {
  std::string URL, Name, Comment;  // PodcastURL, PodcastName, PodcastComment
  std::string SaveTo;              // PodcastSaveto
  bool Login = false;              // CBoxLoginPod
  std::string UserName, Password;
  int32_t Threads = 2;             // PimsQuan spin, 1-100; keeps its last value
  bool Schedule = false;           // CBoxUseDefaultPodScheduler
  bool RenameByTitle = false;      // AddPodNameToFile
  bool AddReleaseDate = false;     // AddPodDateToFile
  uint8_t ScheMode = 0;            // 0 do not check, 1 every n hours, 2 repeating
  int32_t CheckHour = 12;
  std::string StartTime;           // SchedulerStartTimer
  int32_t EndDateMode = 0;         // SchedulerEndDateMode item
  std::string EndDate;             // SchedulerEndTimer's date
  std::string EndTime;             // SchedulerEndTimer's time
  std::string OnceDate;            // RecordOnceOnDate
  std::array<bool, 7> Week{};      // Monday .. Sunday
  bool UpdateNow = false;          // CBoxUpdateimmediately
};

// The dialog's own fields.
struct PodcastPropertyFields {
  uint8_t EditMode = 0;  // 1 edit EditTaskNo, 0 add
  int32_t EditTaskNo = 0;
  std::string PresetURL, PresetName, PresetDescription;
  uint8_t Accepted = 0;
};

inline constexpr const char* PodcastWrongUrlText = "The wrong podcast URL, only http:// and ftp:// is allowed";
inline constexpr const char* PodcastBusyText = "Downloading, can not update the podcast information";

// Showing: Accepted 0, "Update immediately" off, then the controls from the edited task or the
// add-mode defaults (presets, folder, all weekdays, pickers at now). Threads stays as it was.
void ShowPodcastProperty(PodcastPropertyFields& fields, PodcastPropertyForm& form, const std::tm& now);
// The same at the task clock's now.
void ShowPodcastProperty(PodcastPropertyFields& fields, PodcastPropertyForm& form);

struct PodcastPropertyResult {
  bool Close = false;        // stored: the dialog closes
  std::string Message;       // shown when not stored
  bool FocusUrl = false;     // the Feed sheet and the address get the focus
  int32_t TargetTaskNo = 0;  // the added or edited task
  bool Added = false;        // a new subscription: its node is appended to the tree
};

// OK. Adds or writes back the subscription and queues it when "Update immediately" is on and
// it is not already running or waiting.
PodcastPropertyResult PodcastPropertyOk(PodcastPropertyFields& fields, const PodcastPropertyForm& form,
                                        const std::tm& now);
PodcastPropertyResult PodcastPropertyOk(PodcastPropertyFields& fields, const PodcastPropertyForm& form);
// Cancel and closing: not accepted, presets emptied.
void PodcastPropertyClose(PodcastPropertyFields& fields);
