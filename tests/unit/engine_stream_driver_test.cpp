/*
 * Checks the registry that maps a stream kind and URL scheme to a driver, and the sessions those
 * drivers create. A lookup prefers an exact scheme over AnyScheme and yields null when neither is
 * registered. The driver found is long-lived and shared, while each call to NewSession builds a
 * separate object whose Run reports how the attempt ended.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/stream_driver.h"
#include "engine/vosk_thread.h"
#include "tasks/task_record.h"

namespace {

class EngineStreamDrivers : public ::testing::Test {
 protected:
  // The registry outlives a single test, so it is emptied to keep one test's drivers out of the
  // next.
  void TearDown() override { ClearStreamDrivers(); }
};

TEST_F(EngineStreamDrivers, LookUpByKindAndScheme) {
  auto any = MakeFunctionDriver(TAttemptClose::Stream, [](TVoskThread&) {});
  auto rtsp = MakeFunctionDriver(TAttemptClose::Stream, [](TVoskThread&) {});
  auto http = MakeFunctionDriver(TAttemptClose::Download, [](TVoskThread&) {});
  RegisterStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::AnyScheme, any);
  RegisterStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp, rtsp);
  RegisterGeneralDriver(SchemeClassValues::Http, http);

  EXPECT_EQ(FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp), rtsp);  // exact wins
  EXPECT_EQ(FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Http), any);
  // One general registration serves these three kinds, but only for its own scheme, so Ftp finds
  // nothing.
  for (uint8_t kind : {StreamKindValues::GeneralFile, StreamKindValues::Mp3Stream, StreamKindValues::FlashVideo}) {
    EXPECT_EQ(FindStreamDriver(kind, SchemeClassValues::Http), http);
    EXPECT_EQ(FindStreamDriver(kind, SchemeClassValues::Ftp), nullptr);
  }
  EXPECT_EQ(FindStreamDriver(StreamKindValues::WindowsMedia, SchemeClassValues::Mms), nullptr);

  // A later registration replaces the earlier one; a snapshot taken before stays usable.
  auto held = FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp);
  RegisterStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp, any);
  EXPECT_EQ(FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp), any);
  EXPECT_EQ(held->Close(), TAttemptClose::Stream);

  ClearStreamDrivers();
  EXPECT_EQ(FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp), nullptr);
}

TEST_F(EngineStreamDrivers, EachRunGetsItsOwnSession) {
  struct Counting : TDriverSession {
    explicit Counting(TVoskThread& th) : th_(th) {}
    // HandedOn needs both the first run of this object and connection 2. Were the session reused,
    // Runs would reach 2 and the second check below would get Ended.
    TSessionEnd Run() override { return ++Runs == 1 && th_.ConnNo == 2 ? TSessionEnd::HandedOn : TSessionEnd::Ended; }
    TVoskThread& th_;
    int Runs = 0;  // state of one run only
  };
  TSessionDriver<Counting> driver(TAttemptClose::SelfCounted);
  auto th = TVoskThread::Create();
  th->ConnNo = 2;
  EXPECT_EQ(driver.Close(), TAttemptClose::SelfCounted);
  EXPECT_EQ(driver.NewSession(*th)->Run(), TSessionEnd::HandedOn);
  EXPECT_EQ(driver.NewSession(*th)->Run(), TSessionEnd::HandedOn);  // a fresh session, fresh state
  int calls = 0;
  auto fn = MakeFunctionDriver(TAttemptClose::Download, [&](TVoskThread& w) { calls += w.ConnNo; });
  EXPECT_EQ(fn->NewSession(*th)->Run(), TSessionEnd::Ended);
  // The function ran once and added ConnNo, which is 2. A function has no result to pass on, so
  // its session reports Ended.
  EXPECT_EQ(calls, 2);
}

}  // namespace
