#pragma once
// The QuickTime recording on a connection thread: the driver (DownloadQuickTimeStream) runs
// capture rounds of RTSP with RTP interleaved on the TCP connection, each a TQtSession:
// DESCRIBE, SETUP of at most three tracks, PLAY, then the data phase until the server ends it
// (every track's RTCP BYE, or its close), the network does (a cut, reset, silence, what is no
// RTSP), the connection is stopped or the watchdog ends it. Each round writes its frames to a
// frame file of its own (qt_frame_file.h); at its end the run keeps the better of it and the
// capture kept so far, with the round's exchange as LocalPath + ".hdr" (qt_kept_capture.h). The
// completion queues a task that recorded data for the file builder (WM_BUILDQUICKTIMEFILE,
// qt_build_queue.h).
//
// Everything runs on the connection's thread; the socket belongs to it and is driven by the
// thread's message loop, which a stop or the watchdog ends (TVoskThread::PostQuit). Task fields
// change under DownTaskLock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_address.h"
#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_kept_capture.h"
#include "stream/rtsp/rtsp_reply.h"

class TVoskThread;
class TWSocket;
class TFileStream;
struct TQtRequest;

// What a server sends, handed to a session without a socket (tests, fuzzing): every wait of the
// session takes the next piece as one data event, and the end of the bytes is the server's
// close. The round's frames go to Frames; what the session sends is appended to Sent.
struct TQtScript {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Piece = 65536;
  std::shared_ptr<TFileStream> Frames;
  std::string Sent;
  size_t Pos = 0;
};

class TQtSession {
 public:
  // firstRound: the first round of a fresh start removes the frame files of an earlier run.
  // kept: the capture the rounds of this run keep. script: the server's bytes instead of a
  // connection (tests, fuzzing).
  TQtSession(TVoskThread& th, bool firstRound, TQtKeptCapture& kept, TQtScript* script = nullptr);
  ~TQtSession();
  TQtSession(const TQtSession&) = delete;
  TQtSession& operator=(const TQtSession&) = delete;

  // One capture round; the connection's state tells how it ended.
  void Run();

 private:
  enum class Await { Nothing, Connect, Reply, Data };
  bool Steps();
  bool Connect();
  // Sends a request (dumped first) and waits for its whole reply in reply_.
  bool Exchange(const char* block, const TQtRequest& request, const char* phase);
  void Capture();
  // Decides how the round ends once its data phase is over. With an announced length the
  // verdict is JudgeQtRound's: finished ends the capture, anything else is a failed round for
  // the driver to retry. A live round ends the capture at the server's end or silence and goes
  // on in a new round after what is no RTSP. Then the run keeps the round or drops it.
  void EndCapture();
  // How the data phase ended: the server's end is every track's BYE, or its close with no error
  // after whole frames; a stop is the user's.
  TQtRoundEnd RoundEnd(int32_t state) const;
  void KeepRound(TQtRoundEnd end, bool finished);
  // Runs the thread's loop until the awaited event, a stop (false) or limitMs of silence.
  bool Wait(uint32_t limitMs);
  bool WaitScripted();
  void OnData();
  // Received bytes, as a data event hands them over.
  void Take(const uint8_t* data, size_t n);
  // False when it could not be sent.
  bool Send(const std::string& text);
  void OnClosed(uint16_t error);
  void FeedReply();
  void HandleData();
  void CountData(size_t n);
  void DumpBlock(const char* name, const std::vector<std::string>& lines);
  void Fail();
  void ReleaseSocket();

  TVoskThread& th_;
  bool first_round_;
  TQtKeptCapture& kept_;
  TQtScript* script_;
  TRunAddress address_;
  std::string local_path_;
  std::string request_address_;
  std::shared_ptr<TWSocket> socket_;
  std::shared_ptr<TFileStream> frames_;
  std::string frame_path_;                  // this round's frame file
  std::vector<TQtHdrBlock> blocks_;         // the round's exchange, for the dump
  std::vector<std::string> file_lines_;     // what of its description belongs to the file
  std::unique_ptr<TQtCaptureReach> reach_;  // of the data phase
  std::vector<uint8_t> read_buf_;
  std::string held_;
  TRtspReader reader_;
  TRtspMessage reply_;
  TQtDataSplitter splitter_;
  Await await_ = Await::Nothing;
  bool done_ = false;        // the awaited event happened
  bool ok_ = false;          // and it went well
  bool more_items_ = false;  // the last walk stopped at the item budget
  bool read_held_ = false;   // a read was left for later (too much held)
  bool closed_ = false;
  uint16_t close_error_ = 0;
  bool unrecognised_ = false;  // the data phase met what is no RTSP
  bool failed_ = false;        // writing the frames failed, or a message was too long
  uint64_t last_activity_ = 0;
  int32_t cseq_ = 0;
};

// The driver: at most MaxReConnQuan rounds while no protocol is confirmed, the capture is not
// finished and the connection is not stopped; RetryWaitTime between rounds.
void DownloadQuickTimeStream(TVoskThread& th);

// After the driver: a task that recorded data goes to state 10 and into QtBuildQueue (posting
// WM_BUILDQUICKTIMEFILE unless a build already runs); otherwise state 0.
void CompleteQtAttempt(TVoskThread& th);

// Registers the driver for QuickTime tasks. InstallDownloadDrivers calls it.
void InstallQtRecording();
