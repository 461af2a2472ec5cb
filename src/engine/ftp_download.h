#pragma once
// The FTP download driver: one connection of a task whose address is "ftp://". It logs in,
// sets the transfer type, lists the object while its size is unknown (a folder becomes child
// tasks), asks its size, plans the task's segments (first connection) and starts the other
// connections, fetches its own segment with REST + RETR into the task's temporary file, retries
// by itself, and when the object is complete renames the file. A connection that finishes at
// the object's last byte takes the next waiting FTP task for the same server and login over,
// on the same logged-in control connection.
//
// Its session runs on the worker thread and owns the control connection and the run's FTP
// state; it keeps the task's running counters itself (TAttemptClose::SelfCounted).
#include <cstdint>
#include <string>

// Registers the FTP driver for the general kinds over ftp (engine/stream_driver.h).
void InstallFtpDownloadDriver();

// The name of a connection's listing file in FtpListFolder.
std::string FtpListFileNameOf(int32_t taskNo, int32_t connNo);

// The first entry of WaitingTasks (in list order) that is a waiting FTP task (state 5 or 6, a
// general download) for the same host, port and login as the task taskNo; 0 when none. The
// caller may hold DownTaskLock. Anonymous logins use anonymousPassword.
int32_t FindQueuedTaskOnHost(int32_t taskNo, const std::string& host, const std::string& anonymousPassword);
// The same with FtpLoginEmail as it is now.
int32_t FindQueuedTaskOnHost(int32_t taskNo, const std::string& host);

// Where listing files go: a folder of this user's own in the temporary folder (made on first
// use, mode 0700); empty when it cannot be made safely.
std::string FtpListFolder();

// Appends the child task of a listing entry: its address is the parent's (RedirectURL, else
// SourceURL) + "/" + name (+ "/" for a folder); it is queued first in WaitingTasks. False when
// the entry's local path would leave the parent's save folder or the task could not be added.
bool AddFtpListingTask(int32_t parentTaskNo, const std::string& name, bool isFolder, const std::string& sizeText);
