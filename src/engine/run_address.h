#pragma once
// The address a run connects to and its parts, for the drivers' sessions.
#include <cstdint>
#include <string>

struct DownTaskInfo;
struct TRunOptions;

// Station entry of a station recording ("!" + id), 0 for any other task or a missing station.
int32_t StationEntryOf(const DownTaskInfo& t);

// The address of a run: the media address of a video page, else the redirection, else the
// station's address, else the source address.
std::string RunAddressOf(const DownTaskInfo& t);
// The same for task taskNo, read under DownTaskLock; empty for no such task.
std::string RunAddressOfTask(int32_t taskNo);

// The run's address split into its parts, with the port and the login filled in.
struct TRunAddress {
  std::string Proto;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Path;
};

// Splits the run's address of task taskNo (under DownTaskLock). A login in the address comes
// with its escapes decoded (UnescapeUrlLogin), the other parts as written. Without a port in the
// address the port of the task's current protocol is taken (RTSP and PNM: the RTSP port setting).
// Without a login in the address, an enabled site entry for the same host and port lends its
// login, else the task's own login when it uses one, else FTP logs in as "anonymous" with
// FtpLoginEmail; a lent login is taken as typed. An empty result for a task number that names no
// task. Ports and e-mail come from options.
TRunAddress SplitTaskUrl(int32_t taskNo, const TRunOptions& options);
