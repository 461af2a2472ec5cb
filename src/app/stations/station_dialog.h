#pragma once
// The station properties dialog (TLiveBroadcaseInfowin) without its widgets: one value per
// control, the fill at show, the checks and the write-back on OK, the schedule text, the URL
// rule preview and the field clean-ups. The Qt dialog holds a TStationForm and calls these.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/stations/station_page.h"
#include "stations/station_table.h"

// Local date and time the dialog works with (tests pass a fixed one).
struct TLocalNow {
  int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0;
  int WeekDay = 6;  // 0 Sunday .. 6 Saturday
};
TLocalNow LocalNow();

// One value per control.
struct TStationForm {
  // "General"
  std::string Name, Url, Comment;
  int32_t StreamKind = 0;
  // "Schedule": times as minutes of the day (seconds are always 0)
  int32_t StartMinutes = 0, EndMinutes = 0;
  int32_t EndDay = 0;  // 0 "the same day" .. 6 "the seventh day"
  uint8_t ScheMode = 0;
  int32_t OnceYear = 2000, OnceMonth = 1, OnceDay = 1;
  std::array<bool, 7> Week{};  // Monday .. Sunday
  std::string DayHint;
  // "Advanced"
  std::string FileName, SaveFolder;
  int32_t PimsQuan = 5;
  bool Login = false;
  std::string User, Password;
  bool SplitTagSongs = false, ContinueLive = false;
  // "URL Rule"
  bool RuleOn = false;
  std::string RulePrefix, RuleSuffix;
  std::array<TLBRulePart, 3> RuleParts{};
  int32_t RuleDayOffset = 0;
  std::string RulePattern;  // EditLocationRuleDate
  std::string RulePreview;  // TestRuleLable
};

// The dialog's own state.
struct TStationDialogState {
  uint8_t PrevStreamKind = 0;
  uint8_t EditMode = 0;  // 0 add, 1 edit EditIndex
  uint8_t ViewOnly = 0;
  int32_t EditIndex = 0;
  std::string PresetName, PresetURL;
  uint8_t FileNameTyped = 0;
  uint8_t PreviewReady = 0;
};

// Pages of the dialog.
namespace StationPage {
inline constexpr int General = 0, Schedule = 1, Advanced = 2, UrlRule = 3;
}

inline constexpr const char* CanNotCreateGroupText = "Can not create group";
inline constexpr const char* EndBeforeStartText =
    "<End Time> cannot be earlier than <Start Time> if you select the \"the same day\"";
inline constexpr const char* ShoutcastRefusedText =
    "You can not select the <SHOUTcast Streaming audio> in current version";

void StationFormShow(TStationForm& form, TStationDialogState& state, const TLocalNow& now);

struct TStationOkResult {
  bool Closed = false;       // the dialog closes
  std::string Message;       // shown when not empty
  int Page = -1;             // page to bring up, -1 none
  std::string Focus;         // control to focus
  int32_t EntryNo = 0;       // the entry written
};
// OK: the checks in order, then the write-back (an add appends the entry and its tree node).
TStationOkResult StationFormOk(TStationForm& form, TStationDialogState& state,
                               StationPageView* tree, const TLocalNow& now);

// The tree node of the group a new entry goes into (nothing selected, a favourite or the
// favourites group: the group with id 1; a station: its group; a group: itself). nullptr: none.
LiveBroadcastTree::Node FindNewEntryParentNode(StationPageView& tree);

// The schedule text of the tree's "Next Recording" column.
std::string BuildScheduleText(const TLiveBroadcaseInfo& e);
// The rule preview for the form's prefix, parts, suffix and offset.
std::string RulePreviewText(const TStationForm& form, const TLocalNow& now);
// Refreshes RulePattern and, once the dialog is filled, RulePreview.
void RefreshRulePreview(TStationForm& form, const TStationDialogState& state, const TLocalNow& now);

// The address typed (add mode): file name and stream kind follow it.
void LiveBroadcaseLocationChange(TStationForm& form, const TStationDialogState& state);
// A page change is refused (with the message) while the address has no known protocol.
std::string PageChangeRefusal(const TStationForm& form);
// A stream kind chosen: empty when accepted (it becomes PrevStreamKind), else the message and
// the kind goes back to PrevStreamKind.
std::string DownloadStreamFlagChange(TStationForm& form, TStationDialogState& state);
// Connections held within 1-8.
int32_t ClampStationConnections(int32_t value);
// "File Name" cleaned: no separator, no character a name may not hold, no control byte, never
// "." or "..".
std::string CleanStationFileName(const std::string& text);
// "Save to" cleaned when the field is left: an empty text becomes DefaultDownToPath.
std::string CleanStationFolderText(const std::string& text);
// The folder stored for the station: empty stays empty; a path without "/" is a folder below
// DefaultDownToPath; no "." or ".." step, no control byte; a trailing "/".
std::string StationSaveFolder(const std::string& text);
// "Save as default": writes section "default" of qk.ini and sets the option globals. The
// password is kept for the run and written empty. False when the file refused a write.
bool SaveStationDefaults(const TStationForm& form);
// Whether a station's schedule falls on today.
bool StationDueToday(uint8_t mode, const std::string& onceDate, const std::array<uint8_t, 7>& week,
                     const TLocalNow& now);
// "hh:mm:00" of minutes of the day, and back (false for another text).
std::string StationTimeText(int32_t minutes);
bool ParseStationTime(const std::string& text, int32_t& minutes);
