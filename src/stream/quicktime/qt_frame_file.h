#pragma once
// The ".kaplo" frame file of a QuickTime capture: the interleaved frames as received ("$",
// channel, 16-bit big-endian length, that many bytes), frame after frame. Every capture round
// writes a file of its own, so a later round never truncates what an earlier one kept: the
// first free of LocalPath + ".kaplo", ".kaplo1", ".kaplo2", ... (qt_kept_capture.h says which
// of them a run keeps).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "tasks/temp_paths.h"

inline constexpr int QtFrameRoundCap = RoundFileCap;

// The frame file of a round (0 the first).
std::string QtFramePath(const std::string& localPath, int round);

// Creates the frame file of a new round: the first round path that does not exist yet. nullptr
// when none can be made (errno in errorOut); pathOut receives the path.
std::shared_ptr<TFileStream> OpenQtFrameFile(const std::string& localPath, std::string& pathOut,
                                             int* errorOut = nullptr);

// The frame files of a capture in round order: kaploPath, then kaploPath + "1", "2", ... as long
// as they exist (kaploPath itself is listed only when it exists).
std::vector<std::string> QtFrameFiles(const std::string& kaploPath);

// Removes the frame files of every round (for a fresh start of the capture).
void RemoveQtFrameFiles(const std::string& localPath);

// Reads one frame file from its start, frame by frame, through a bounded buffer.
class TQtFrameFileReader {
 public:
  enum class Result { Frame, End, Cut, Damaged, Failed };
  ~TQtFrameFileReader();
  // False when the file cannot be opened.
  bool Open(const std::string& path);
  // Frame: data/size hold one whole frame (head included) until the next call. End: the file
  // ends behind a whole frame. Cut: it ends inside a frame (a round cut off while writing).
  // Damaged: a byte where a frame should begin is not "$". Failed: a read error.
  Result Next(const uint8_t*& data, size_t& size);
  // Where the frame given last (or the damage) begins.
  int64_t Offset() const { return offset_; }

 private:
  bool Fill(size_t need);
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
  int64_t offset_ = 0;     // file offset of buf_[begin_]
  int64_t next_offset_ = 0;
  bool eof_ = false;
};
