/*
 * Names, creates, lists and reads the numbered frame files of a capture's rounds. The reader
 * slides a fixed buffer over one file: Next drops the frame it gave last, has Fill load the next
 * head and then the body, and returns a pointer into the buffer. Open comes first, since it resets
 * the buffer and both offsets.
 */
#include "stream/quicktime/qt_frame_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_util.h"
#include "tasks/temp_paths.h"

namespace {

constexpr size_t ReadBufSize = 256 * 1024;  // holds a largest frame (65,539 bytes) several times

}  // namespace

std::string QtFramePath(const std::string& localPath, int round) {
  return round > 0 ? PartPathOf(localPath, round) : TempPathOf(localPath);
}

std::shared_ptr<TFileStream> OpenQtFrameFile(const std::string& localPath, std::string& pathOut, int* errorOut) {
  int err = 0;
  for (int round = 0; round < QtFrameRoundCap; ++round) {
    pathOut = QtFramePath(localPath, round);
    auto f = TFileStream::Open(pathOut, TFileStream::Mode::CreateNew, &err);
    // Only a taken name leads on to the next round; a full disk or a missing folder would fail
    // there as well.
    if (f != nullptr || err != EEXIST) {
      if (errorOut != nullptr) *errorOut = err;
      return f;
    }
  }
  if (errorOut != nullptr) *errorOut = EEXIST;
  return nullptr;
}

std::vector<std::string> QtFrameFiles(const std::string& kaploPath) {
  std::vector<std::string> files;
  for (int round = 0; round < QtFrameRoundCap; ++round) {
    const std::string p = kaploPath + (round > 0 ? std::to_string(round) : std::string());
    // The first gap ends the list, so a round behind a missing number is not found.
    if (!RegularFileExists(p)) break;
    files.push_back(p);
  }
  return files;
}

void RemoveQtFrameFiles(const std::string& localPath) { RemoveRoundFiles(localPath); }

TQtFrameFileReader::~TQtFrameFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool TQtFrameFileReader::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  buf_.assign(ReadBufSize, 0);
  begin_ = end_ = 0;
  offset_ = next_offset_ = 0;
  eof_ = false;
  return fd_ >= 0;
}

// True may still mean fewer than need bytes, at the end of the file; Next tells End from Cut by
// what is left.
bool TQtFrameFileReader::Fill(size_t need) {
  while (end_ - begin_ < need && !eof_) {
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
  }
  return true;
}

TQtFrameFileReader::Result TQtFrameFileReader::Next(const uint8_t*& data, size_t& size) {
  if (fd_ < 0) return Result::Failed;
  // The last frame is dropped only now, because the caller's pointer into the buffer had to hold
  // until this call.
  begin_ += static_cast<size_t>(next_offset_ - offset_);
  offset_ = next_offset_;
  if (!Fill(4)) return Result::Failed;
  if (end_ == begin_) return Result::End;
  if (buf_[begin_] != '$') return Result::Damaged;
  if (end_ - begin_ < 4) return Result::Cut;
  // Length bytes 0x05 0xDC give 1500, so the frame is 1504 bytes with its head.
  const size_t frame = 4 + (static_cast<size_t>(buf_[begin_ + 2]) << 8 | buf_[begin_ + 3]);
  if (!Fill(frame)) return Result::Failed;
  if (end_ - begin_ < frame) return Result::Cut;
  data = buf_.data() + begin_;
  size = frame;
  next_offset_ = offset_ + static_cast<int64_t>(frame);
  return Result::Frame;
}
