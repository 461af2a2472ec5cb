#pragma once
// Look-ups on the task table. Linear scans in table order; the first hit wins; 0 means none.
// They take DownTaskLock (re-entrant) while they read records.
#include <cstdint>
#include <string>

int32_t GetMaxTaskId();                   // highest TaskID, deleted tasks included
int32_t FindTaskById(int32_t taskId);     // deleted tasks included
int32_t FindParentTask(int32_t taskNo);   // deleted parents included
// Top-level ancestor; 0 for a top-level task, a broken chain or a chain that runs in a circle.
int32_t GetRootTask(int32_t taskNo);
// The top-level ancestor's Percent is 100; false for a top-level task, a missing parent or a
// circle.
bool IsRootTaskFinished(int32_t taskNo);
int32_t GetMaxTaskSeqNo();
int32_t GetMaxCaptureId();
int32_t FindTaskByCaptureId(int32_t captureId);

// Position in SiteInfos of the first entry whose address names the task's address (host, port
// and path as SiteAddressMatches checks them).
int32_t FindSiteForTask(int32_t taskNo);
// Connection limit of the enabled, limited site entry for the address's host; 0 when none.
int32_t FindSiteForUrl(const std::string& url);

// How FindOtherTaskWithFile compares a path with the files a record names.
enum class FileMatch {
  Exact,   // the file itself: a file to delete, move, tag or write over. A record's LocalPath
           // counts only once a start has taken it (NameTaken) or the record is finished: a
           // task that waits for its first start has written nothing there.
  Beside,  // a final name: the file, a file written beside it (IsSideFileOf) or one written
           // beside the other task's file, so neither task's files meet the other's. Every
           // record's LocalPath counts: a waiting task holds its name until it starts.
};

// Another task, not deleted, whose files meet the names of the task's LocalPath
// (FindOtherTaskWithFile, FileMatch::Beside); position is the task number - 1.
int32_t FindSameLocalFileTask(int32_t position);
// Another task than taskNo, not deleted, that names the file at path: its own LocalPath (see
// FileMatch for a task that has not started), the path its QuickTime capture was written under
// (QtCapturePath), its second output (LocalPath2), the output its conversion is writing
// (ConvertOutPath, while converting), or the file of one of its recording's songs still listed
// (SongFolder + SongFileName, state not 4) is that path, as match compares them. 0 for an
// empty path or a folder path (ending "/"). A streaming checker's task (task kind 2) counts only
// while it runs, so a check that has ended takes no name.
int32_t FindOtherTaskWithFile(int32_t taskNo, const std::string& path, FileMatch match = FileMatch::Exact);
// A task, not deleted, for the address (a "<objectEncoding>" tail ignored), its redirect,
// media address, path or mirrors, the schemes read in lower case; contentType may be empty or
// "ICY".
int32_t FindTaskByUrl(const std::string& url, const std::string& contentType = {});

// Finished top-level tasks of the category, with the finished tasks below finished folders.
int32_t CountCategoryTasks(int32_t categoryId);

// True when the name's extension + ";" occurs in Ftp_AsciiFileType (case-blind).
bool IsAsciiFileType(const std::string& fileName);
