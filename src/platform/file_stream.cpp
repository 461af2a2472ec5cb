/*
 * Positioned file input and output on one descriptor. Write goes through WriteAt, and both WriteAt
 * and WriteV end in PwriteAll, which repeats the system call until every byte is stored or an
 * error stops it. Allocate reserves space where it can and otherwise falls back to SetSize.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/temp_names.h"

std::shared_ptr<TFileStream> TFileStream::Open(const std::string& path, Mode mode, int* errorOut) {
  int flags = O_RDWR | O_CLOEXEC;
  if (mode == Mode::Create) flags |= O_CREAT | O_TRUNC;
  // O_EXCL makes the existence check and the creation one step, so two openers cannot both create
  // the file.
  if (mode == Mode::CreateNew) flags |= O_CREAT | O_EXCL;
  int fd = ::open(path.c_str(), flags, NewFileMode);
  if (fd < 0) {
    if (errorOut) *errorOut = errno;
    return nullptr;
  }
  if (errorOut) *errorOut = 0;
  return std::shared_ptr<TFileStream>(new TFileStream(fd, path));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Stores every byte of the pieces from pos on, going on after EINTR and short writes. Returns 0
// or the errno; done counts the bytes stored either way. Changes the pieces.
int PwriteAll(int fd, int64_t pos, iovec* pieces, int count, int64_t& done) {
  done = 0;
  while (count > 0) {
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    ssize_t n = ::pwritev(fd, pieces, count, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress without an error would loop forever, so it is reported as a full disk.
    if (n == 0) return ENOSPC;
    done += n;
    // Skip what was stored: whole pieces, then the start of a piece stored in part.
    auto left = static_cast<size_t>(n);
    // With pieces of 10 and 20 bytes and 15 stored, the first is passed over and the second goes
    // on from byte 5 with 15 left.
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

bool TFileStream::WriteAt(int64_t pos, const void* buf, size_t len) {
  if (pos < 0) {
    last_error_ = EINVAL;
    return false;
  }
  iovec one{const_cast<void*>(buf), len};
  int64_t done = 0;
  const int e = PwriteAll(fd_, pos, &one, 1, done);
  if (e != 0) last_error_ = e;
  return e == 0;
}

bool TFileStream::Write(const void* buf, size_t len) {
  // On failure the position stays, even if some bytes were stored; a retry writes over them.
  if (!WriteAt(position_, buf, len)) return false;
  position_ += static_cast<int64_t>(len);
  return true;
}

bool TFileStream::WriteV(iovec* pieces, int count) {
  int64_t done = 0;
  const int e = PwriteAll(fd_, position_, pieces, count, done);
  // Here the position moves by what was stored even on failure, since the pieces have been used up
  // to that point.
  position_ += done;
  if (e != 0) last_error_ = e;
  return e == 0;
}

int64_t TFileStream::ReadAt(int64_t pos, void* buf, size_t len) const {
  while (true) {
    ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

bool TFileStream::Allocate(int64_t size) {
  int64_t have = Size();
  if (have < 0) return false;
  // Reserves just the part beyond the present end; a size at or below it goes straight to SetSize,
  // which may shorten the file.
  if (size > have) {
    int rc = ::fallocate(fd_, 0, static_cast<off_t>(have), static_cast<off_t>(size - have));
    if (rc != 0) {
      int e = errno;
      if (e != EOPNOTSUPP && e != ENOSYS) {
        last_error_ = e;
        // A failed reservation may leave blocks behind: give the file its old length back.
        int restored = ::ftruncate(fd_, static_cast<off_t>(have));
        (void)restored;
        return false;
      }
    } else {
      return true;
    }
  }
  return SetSize(size);
}

int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TFileStream::Flush() {
  if (::fsync(fd_) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}
