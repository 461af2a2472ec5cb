#pragma once
// Completion of a Windows Media recording, run by each connection after the driver: the task's
// last connection decides the state and makes the file usable.
// - Live: with packets the recording is finished; its header (found in the file itself) gets the
//   play and send duration, the seekable flag, the packet count and sizes taken from the data
//   bytes in the file, a Simple Index Object per video stream follows the data, and the file is
//   renamed to its final name.
// - On demand in one part (MMS over HTTP): finished when every segment is done; the part gets
//   its packet counts fixed from its data bytes, the index objects, and the final name.
// - On demand in several parts: the merge (FinishTask with 2).
// The final rename never replaces a file: a taken name is numbered first, and a failed rename
// ends the task in error ("Failed to rename filename: ...") with the data kept. A run that
// recorded a failure (a failed write) ends in error with that text.
//
// Runs on the connection's thread; task fields change under DownTaskLock, file work without it.
#include <cstdint>
#include <string>
#include <vector>

class TVoskThread;
class TFileStream;
struct DownTaskInfo;

// Packets an on-demand recording over RTSP or MMS over HTTP holds, each counted once:
// BytesReceived grows by each packet new to the recording; over RTSP (the confirmed protocol) it
// starts with the header, over MMS over HTTP at 0. Not for MMS over TCP, whose BytesReceived
// holds the header too: it keeps its own count (PacketsReceived of the output's set, each slot
// once) and never asks this.
int64_t AsfPacketsHeld(const DownTaskInfo& t);

void CompleteWmStream(TVoskThread& th);

// Fixes the header of a recorded ASF file from the file itself: the packet count, the File Size
// and the Data Object's size and count from the whole packets behind the header, and, when
// durationMs >= 0, the play and send duration and the seekable flag. A packet cut short at the
// end is dropped. Appends a Simple Index Object with the header's file id for each video stream
// of the header. Returns false when the file holds no usable header or a write failed.
// slotted: the packets were placed in slots of a file made at its full size; slots left as
// zeros behind the last packet are cut off, those before it become padding packets.
// An on-demand file that holds fewer packets than its header announced gets the play and send
// duration of the packets it holds.
bool FinishAsfFile(TFileStream& file, int64_t durationMs, bool slotted = false);

// Renames from to to without replacing a file; errno-style failure text when it fails.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error);

// What a failed rename of from says: text + ": " + from, with the error in brackets when known.
std::string RenameFailureText(const std::string& text, const std::string& from, const std::string& error);

// Renames from to to, or, when that name is taken, to the next free numbered name beside it
// (UniqueNumberedPath), never replacing a file. The path written; empty with the error text
// when the rename failed.
std::string RenameToFreeName(const std::string& from, const std::string& to, std::string& error);

// Renames from to the task's LocalPath without replacing a file: a taken name is numbered
// first (MakeUniqueLocalName), and a name taken meanwhile is numbered again. False with the
// error text (empty when the task has no name).
bool RenameToTaskName(int32_t taskNo, const std::string& from, std::string& error);

// The end of a join by task: the joined file from gets the task's name (RenameToTaskName), then
// the files the join took in are deleted. On a failed rename nothing is deleted and failure is
// renameFailedText + ": " + from (with the error), written to the task log.
bool KeepJoinedFile(int32_t taskNo, const std::string& from, const std::vector<std::string>& consumed,
                    const std::string& renameFailedText, std::string& failure);

// Renames a finished recording from to the task's LocalPath (numbered first when that name is
// taken); logs the outcome and gives the failure text when it fails.
bool RenameStreamToFinal(TVoskThread& th, const std::string& from, std::string& failure);

// The Windows Media driver's completion: an MMS recording ends with CompleteMmsRecording, any
// other (MMS over HTTP, RTSP, a raw source) with CompleteWmStream. It runs for every attempt the
// driver started, whatever the task's stream kind became meanwhile.
void CompleteWmAttempt(TVoskThread& th);

// Everything the Windows Media recording needs: the driver with its preparation and completion,
// the three protocols and the ASF join. InstallDownloadDrivers calls it.
void InstallWmRecording();
