#pragma once
// The Message window's rows and what its commands decide. Nothing in the program appends a
// row; the list is shown as it stands. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct TBWNotify {
  std::string NotifyTime;
  std::string NotifyStatus;
  std::string NotifyMessage;
  std::string NotifyName;
  int32_t NotifyCategory = 0;  // task number, 0 none
  std::string NotifySpare;
  int32_t NotifyImage = 10;    // image + 1; 10 none
};

extern std::vector<TBWNotify> BWNotifys;
extern int32_t BWNotifyQuan;

// Where "Go to" leads for a row's task number.
struct TNotifyTarget {
  enum Kind { None, Station, Podcast, Task } What = None;
  int32_t TaskNo = 0;
  int32_t StationId = 0;  // the number after "!" of a station recording's category
};
TNotifyTarget NotifyTargetOf(const std::string& categoryText);

// Toggles the NeedDispNotify global between 0 and 1.
void ToggleNeedDispNotify();
// Writes General NeedDispNotify ("1" or "0") into the settings file, creating it when missing.
bool WriteNeedDispNotify();
// Empties the list ("Delete" answered Yes).
void ClearNotifyList();
