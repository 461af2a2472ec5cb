#include "makerlibs/brenthaze/transfer_table.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace brenthaze {

TransferState::TransferState() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TransferState::~TransferState() {
  if (socket_ >= 0) close(socket_);
  if (event_fd_ >= 0) close(event_fd_);
}

bool TransferState::Begin() {
  std::lock_guard<std::mutex> lock(lock_);
  if (running_) return false;
  running_ = true;
  Size = 0;
  Stamp = 0;
  DurationMs = 0;
  Percent = 0;
  Receiving = false;
  return true;
}

void TransferState::End() {
  std::lock_guard<std::mutex> lock(lock_);
  Receiving = false;
  running_ = false;
}

void TransferState::Arm() {
  std::lock_guard<std::mutex> lock(lock_);
  stop_ = false;
  uint64_t drained = 0;
  if (event_fd_ >= 0) (void)!read(event_fd_, &drained, sizeof(drained));
}

void TransferState::RequestStop() {
  std::lock_guard<std::mutex> lock(lock_);
  stop_ = true;
  const uint64_t one = 1;
  if (event_fd_ >= 0) (void)!write(event_fd_, &one, sizeof(one));
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

bool TransferState::StopRequested() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stop_;
}

void TransferState::Publish(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    if (local.ss_family == AF_INET) LocalPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) LocalPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (socket_ >= 0) close(socket_);
  socket_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (stop_ && socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

void TransferState::Withdraw() {
  std::lock_guard<std::mutex> lock(lock_);
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

namespace {

std::mutex TableLock;
std::map<int32_t, std::shared_ptr<TransferState>>& Table() {
  static std::map<int32_t, std::shared_ptr<TransferState>> table;
  return table;
}

}  // namespace

std::shared_ptr<TransferState> TransferFor(int32_t task) {
  std::lock_guard<std::mutex> lock(TableLock);
  std::shared_ptr<TransferState>& entry = Table()[task];
  if (!entry) entry = std::make_shared<TransferState>();
  return entry;
}

std::shared_ptr<TransferState> FindTransfer(int32_t task) {
  std::lock_guard<std::mutex> lock(TableLock);
  auto it = Table().find(task);
  return it == Table().end() ? nullptr : it->second;
}

}  // namespace brenthaze
