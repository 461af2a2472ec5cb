#pragma once
// TFileStream: one open file that the drivers write into. Several connections of a task share
// one stream and each writes at its own position (WriteAt, pwrite on the one descriptor), so no
// shared file position is involved; Write appends at the stream's own position for drivers that
// write in order. A write that does not store every byte reports false: never a silent loss.
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TFileStream {
 public:
  enum class Mode {
    Create,     // create or truncate, read-write
    OpenWrite,  // an existing file, read-write, content kept
    CreateNew,  // a file that does not exist yet (EEXIST otherwise), read-write
  };

  // nullptr when the file cannot be opened; errorOut (when given) receives errno.
  static std::shared_ptr<TFileStream> Open(const std::string& path, Mode mode, int* errorOut = nullptr);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const std::string& FileName() const { return path_; }
  int Handle() const { return fd_; }

  // Stores all len bytes at pos. False on any failure or short write (errno in LastError).
  bool WriteAt(int64_t pos, const void* buf, size_t len);
  // Stores all len bytes at the stream's position and moves it on.
  bool Write(const void* buf, size_t len);
  // Stores the pieces one after the other at the stream's position with one system call
  // (more only when the system stores less) and moves it on. At most IOV_MAX pieces; they
  // are used up.
  bool WriteV(iovec* pieces, int count);
  // Reads up to len bytes at pos; the count read, -1 on failure.
  int64_t ReadAt(int64_t pos, void* buf, size_t len) const;
  int64_t Position() const { return position_; }
  void Seek(int64_t pos) { position_ = pos; }

  // Sets the file's length (shorter or longer, a longer file reads zeros).
  bool SetSize(int64_t size);
  // Sets the length and reserves the blocks up to it, so that later writes inside it cannot
  // fail for want of space. Where the file system cannot reserve, only the length is set.
  bool Allocate(int64_t size);
  int64_t Size() const;
  // Flushes to the disk.
  bool Flush();

  // errno of the latest failure of any writer of the stream.
  int LastError() const { return last_error_.load(); }

 private:
  TFileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  int64_t position_ = 0;
  std::atomic<int> last_error_{0};
};
