#pragma once
// The site dialog's decisions: what it shows in add and edit mode, and OK (checks, then the
// entry appended or rewritten).
#include <cstdint>
#include <string>

// The address "Add to site manager" hands to the site dialog; emptied when the dialog closes.
extern std::string SiteWinUrl;

struct TSiteForm {
  std::string SiteURL, SiteUsername, SitePassword;
  bool SiteLogin = true;
  bool SiteUnlimitedThrds = true;  // "Limit maximum threads in downloading a file"
  int32_t SiteNumberOfThrdsEachFile = 1;
  bool SiteUnlimitedTasks = true;
  int32_t SiteNumberOfSimuTasks = 1;
};

// Add mode: SiteWinUrl and the defaults. Edit mode with siteIndex >= 1: the entry's fields.
// Edit mode with a smaller index leaves the form as it was.
void LoadSiteForm(TSiteForm& form, bool editMode, int32_t siteIndex);
// The thread count is editable while the limit is on; the task count while tasks are limited.
inline bool SiteThreadsEnabled(const TSiteForm& f) { return f.SiteUnlimitedThrds; }
inline bool SiteTasksEnabled(const TSiteForm& f) { return !f.SiteUnlimitedTasks; }

struct TSiteOkResult {
  bool Accepted = false;
  std::string Message;       // for a message box
  std::string FocusControl;  // SiteURL or SiteNumberOfThrdsEachFile
  int32_t Position = 0;      // the entry appended or rewritten
};
// OK: the address is normalised (scheme, host, port, path); then appended (add mode) or written
// into the entry at siteIndex (edit mode).
TSiteOkResult SiteFormOk(const TSiteForm& form, bool editMode, int32_t siteIndex);
