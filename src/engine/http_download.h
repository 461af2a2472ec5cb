#pragma once
// THttpDownload: the session of the HTTP download driver on one connection (registered for the
// general kinds over http, engine/stream_driver.h). It owns the run's HTTP state and works in
// passes: each pass makes a new THttpCli, sets up its request from the task record,
// runs one GetSync and reads the outcome from the connection's state, which the client's event
// handlers set while the request runs (request lines, reply headers, body begin, body data,
// relocation, header end, request done). From the outcome the driver finishes, takes over a
// further segment, retries after RetryWaitTime, switches to a mirror, or hands a redirect to a
// new connection.
//
// A reply of unknown size on a task that cannot resume is a stream: with the ICY recorder on
// (InstallIcyStreamRecorder) the session's recorder takes it; without, it is written as it comes
// and a reply with ICY metadata ends the run with IcyRecorderMissingText.
//
// Everything runs on the connection's worker thread. Task fields are read and written under
// DownTaskLock; the connection's state through TVoskThread.GetConnState / SetConnState.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/http_client.h"
#include "engine/http_segments.h"
#include "engine/icy_recorder.h"
#include "engine/run_address.h"
#include "engine/stream_driver.h"

class TVoskThread;
struct DownTaskInfo;

class THttpDownload : public TDriverSession {
 public:
  // recordIcy: streams go to the ICY recorder.
  explicit THttpDownload(TVoskThread& th, bool recordIcy = false);
  ~THttpDownload() override;
  THttpDownload(const THttpDownload&) = delete;
  THttpDownload& operator=(const THttpDownload&) = delete;

  // The driver: returns when the connection is finished, stopped, handed on (a redirect to
  // another protocol, RedirectKind 1-4) or given up.
  TSessionEnd Run() override;

  // ---- The run's HTTP state ----
  std::shared_ptr<THttpCli> HttpCli;  // made per pass
  TRunAddress Address;                // the run's address, split per pass
  uint8_t SegmentsPlanned = 0;        // the task's segments were planned in this run
  int64_t ObjectSize = 0;
  int64_t ContentLength = 0;
  uint8_t ZeroLength = 0;
  uint8_t FatalError = 0;
  uint8_t HttpRelocated = 0;
  std::string ReplyLocation;
  int32_t RedirectKind = 0;  // 0 none, 1 to FTP, 3 MMS, 4 RTSP or PNM
  bool HandedOn = false;     // the restart in the other family is posted
  // The stream half of the body handler: its file (StreamFileCreated, also for the plain writer)
  // and parse position last across the passes of the run.
  TIcyRecorder Icy;

  // ---- Client events ----
  void OnHttpCommand(THttpCli& cli, std::string& line);
  void OnHttpHeaderData(THttpCli& cli);
  void OnHttpDocBegin(THttpCli& cli);
  void OnHttpDocData(THttpCli& cli, const char* buf, int32_t len);
  void OnHttpRequestDone(THttpCli& cli, THttpRequest rq, uint16_t error);
  void OnHttpHeaderEnd(THttpCli& cli);
  void OnHttpLocationChange(THttpCli& cli);

  // ---- What the events do, also callable without a client (tests) ----
  void HandleHeaderLine(const std::string& line);
  void HandleDocBegin(int32_t statusCode, const std::string& docName);
  void HandleDocData(const char* buf, int32_t len);
  void HandleHeaderEnd();
  void HandleRequestDone(int32_t statusCode);
  // location: the client's new address; user, password and port: the client's after it worked
  // out the relocation.
  void HandleLocationChange(const std::string& location, const std::string& user,
                            const std::string& password, const std::string& port);

  // True when a Content-Length line denotes an endless stream.
  bool IsLiveLength(const std::string& text) const;

  // Ends the running request (the client's abort); counted for tests.
  void AbortRequest();
  int32_t AbortCount() const { return aborts_; }

  TVoskThread& Thread() { return th_; }
  // Streams go to the ICY recorder.
  bool RecordsIcy() const { return record_icy_; }
  // 0-based segment of the pass.
  int32_t SegmentIndex() const { return seg_; }
  // The pass asked for a byte range (a Range line was sent).
  bool RangeSent() const { return range_sent_; }
  void SetRangeSentForTests(bool sent, int64_t begin = 0) {
    range_sent_ = sent;
    range_begin_ = begin;
  }

  // Ends the task's run in error: records the text (the completion shows it as the task's
  // status), stops the connection without retry, aborts its request and stops the task's other
  // connections.
  void FailTask(const std::string& text);

 private:
  enum class PassEnd { Return, NextPass };
  void RunPasses();
  bool SetUpPass();
  PassEnd Outcome();
  PassEnd RetryStep();
  PassEnd LoopControl();
  void PlaylistCheck();
  void FreeClient();
  void FreshStartSized(int32_t statusCode, const std::string& docName);
  void FreshStartStream(const std::string& docName);
  bool ResumeChecks();
  // A reply to a Range request must cover exactly the range asked for.
  bool RangeMatches() const;
  bool RefuseResume();
  // Keeps the first reply's validator, or compares a later reply's with it; false (the task
  // refused) when the object changed.
  bool ValidatorHolds();
  void CommonTail();
  void NameFromReply(DownTaskInfo& t, const std::string& name);
  void StopOtherConnections();
  void WriteStreamChunk(const char* buf, int32_t len);
  void SetConnStateUnlessStopped(int32_t state);
  // A fatal refusal: logged, recorded as the run's failure, no retry.
  void Refuse(const std::string& text);
  void GiveUp();
  void OnRequestFailed();

  TVoskThread& th_;
  bool record_icy_;
  int32_t pass_ = 0;
  int32_t seg_ = 0;
  int32_t aborts_ = 0;
  bool range_sent_ = false;
  int64_t range_begin_ = 0;  // the first byte the Range line asked for
  THttpWriteCursor cursor_;  // where the request's next body chunk goes
  // The reply's Content-Range ("bytes first-last/total"); first -1 when it had none.
  int64_t reply_first_ = -1, reply_last_ = -1, reply_total_ = -1;
  std::string reply_etag_, reply_last_modified_;  // the reply's validators
  bool zero_length_waited_ = false;
  std::string last_error_;  // what the last failed request reported
};

// The status text of a task whose reply carries ICY metadata while the recorder is off.
extern const char* const IcyRecorderMissingText;

// Registers the HTTP driver for the general kinds over http (preparation PrepareHttpAttempt,
// completion CompleteDownload), with the ICY recorder off.
void InstallHttpDownloadDrivers();
// Registers it again with the ICY recorder on; the program's drivers are installed so.
void InstallIcyStreamRecorder();
