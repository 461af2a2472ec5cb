#pragma once
// One entry per task: the figures of its transfer, read by the status entry points from any
// thread, and how a stop reaches the transfer wherever it waits (connecting, or blocked in the
// RTMP library's reads).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace brenthaze {

class TransferState {
 public:
  TransferState();
  ~TransferState();
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  std::atomic<int64_t> Size{0};        // bytes of the output file
  std::atomic<int64_t> Stamp{0};       // the file's last time stamp, ms
  std::atomic<int64_t> DurationMs{0};  // the stream's duration as the server gives it, 0 unknown
  std::atomic<int32_t> Percent{0};
  std::atomic<bool> Receiving{false};  // a transfer runs and data has arrived
  // The local TCP port of the last connection published (0 before the first); it stays after
  // the transfer ends.
  std::atomic<uint16_t> LocalPort{0};

  // Marks a transfer as running and clears the figures; false when one runs already.
  bool Begin();
  void End();

  // Stop flag 0: clears an earlier stop.
  void Arm();
  // Stop flag 1: the running transfer (or the next one, until Arm) ends.
  void RequestStop();
  bool StopRequested() const;
  // Readable once a stop is asked for: for waits of the transfer's own.
  int StopEvent() const { return event_fd_; }

  // The connected socket, shut down by a stop from now on (a stop asked for already shuts it
  // down at once). The state keeps its own descriptor of it until Withdraw.
  void Publish(int fd);
  void Withdraw();

 private:
  mutable std::mutex lock_;
  bool running_ = false;
  bool stop_ = false;
  int event_fd_ = -1;
  int socket_ = -1;
};

// The entry of a task, made on first use; entries stay for the life of the library. The window
// handle the program passes is not part of the key: one program drives the library.
std::shared_ptr<TransferState> TransferFor(int32_t task);
// Null when the task never had one.
std::shared_ptr<TransferState> FindTransfer(int32_t task);

}  // namespace brenthaze
