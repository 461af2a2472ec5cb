#pragma once
// A one-client RTSP server on 127.0.0.1 that replays a capture: it answers DESCRIBE with the
// recorded description (QtReplaySdp), SETUP of each track over interleaved TCP, and after PLAY
// sends every recorded frame of every round, in order, on the channels the client chose; then it
// closes its sending side. The address holds a random path, and a client that asks for another
// one is turned away. Runs on its own thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

struct TQtReplayResult {
  bool AllSent = false;       // every frame of every file went out
  int64_t FramesSent = 0;
  int64_t FramesDropped = 0;  // on no track, of a track the client did not set up, RTCP of a later round
  int64_t FramesCut = 0;      // the unfinished last frame of a round
  std::string Error;          // why the replay stopped early
};

class TQtReplayServer {
 public:
  TQtReplayServer() = default;
  ~TQtReplayServer();
  TQtReplayServer(const TQtReplayServer&) = delete;
  TQtReplayServer& operator=(const TQtReplayServer&) = delete;

  // Listens and starts the thread; false when no socket could be made. stop (may be null) ends
  // the replay early, looked at every stopCheckMs while the replay waits; idleMs: how long it
  // waits for the client at any step (at least stopCheckMs).
  bool Start(const TQtHdrPlan& plan, std::vector<std::string> frameFiles, const std::atomic<bool>* stop,
             int idleMs = 30000, int stopCheckMs = 200);
  // rtsp://127.0.0.1:PORT/<random path>
  const std::string& Url() const { return url_; }
  // Waits for the thread to end (after the client closed, or the idle time passed).
  TQtReplayResult Finish();

 private:
  void Run();
  TQtHdrPlan plan_;
  std::vector<std::string> files_;
  const std::atomic<bool>* stop_ = nullptr;
  int idle_ms_ = 30000;
  int stop_check_ms_ = 200;
  int listen_fd_ = -1;
  std::string url_;
  std::string path_;
  TQtReplayResult result_;
  std::thread thread_;
};
