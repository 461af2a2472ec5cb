#pragma once
// The first output of an MMS recording once a stream change moved the recording on to the second
// one: it is finished on the spot like any recording (header fixed from the file itself, with the
// recorded duration for a live stream; one Simple Index Object per video stream; final name
// without replacing a file). The task goes on with the second output.
//
// Runs on the connection's thread that switched the outputs; task fields under DownTaskLock, the
// file work without it.
#include <cstdint>
#include <memory>
#include <string>

class TFileStream;
class TVoskThread;

// Finishes the task's first output, whose open stream is passed (nullptr: opened by its path).
// False when the file could not be fixed or renamed; the data is kept then and the log says why.
bool FinishFirstMmsOutput(TVoskThread& th, std::shared_ptr<TFileStream> file);

// The second output when the stream changes again: it is finished like the first one under a
// numbered name when its name is taken, or removed when it holds no packet, so that the next
// stream starts a fresh second output.
struct TSwitchedMmsOutput {
  std::string Path;  // its final path (LocalPath2)
  bool Live = false;
  int64_t Packets = 0;
  int64_t DurationMs = 0;
};
bool FinishSwitchedMmsOutput(TVoskThread& th, std::shared_ptr<TFileStream> file, const TSwitchedMmsOutput& out);
