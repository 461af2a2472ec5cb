// Texts of the WMS result codes, the parent re-fetch request, the header commit to a task and
// the comparison of a connection's header with its recording's.
#include <gtest/gtest.h>

#include "view/main_messages.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "stream/wm/asf_header_print.h"
#include "stream/wm/wm_header_commit.h"
#include "stream/wm/wm_session.h"
#include "stream/wm/wms_result_text.h"
#include "task_flow_fixture.h"
#include "wm_asf_fixture.h"

namespace {

// The lookup is by exact text, so the lower-case form of a listed code is unknown, and the unknown
// text repeats the code as it was given. An empty code gives an empty text, not an unknown error.
TEST(WmResultText, CodeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"C00D001A", "file was not found"},
      {"C00D000E", "the netware is busy"},
      {"C00D000F", "too many connected session to server exist, cannot connect"},
      {"C00D0029", "the network has failed - connection was lost"},
      {"C00D0034", "there is no more data in the stream(UDP)"},
      {"80070005", "You do not have access to the location or file"},
      {"C00D0013", "There was no timely response from the server"},
      {"80070057", "A parameter in the location is incorrect"},
      {"8000FFFF", "failed to open a file"},
      {"80004005", "failed to open a file"},
      {"C00D2EE6",
       "the server is currently unable to handle the request due to a temporary overloading or maintenance of the "
       "server"},
      {"C00D002B", "Please verify that the path and filename are correct and try again"},
      {"C00D002F", "file is invalid or Corrupted"},
      {"c00d001a", "unknown error(c00d001a)"},
      {"12345678", "unknown error(12345678)"},
      {"", ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(WmsResultText(code), text) << code;
  // The number is written as eight upper-case hex digits, filled with zeros on the left, which is
  // the spelling the table's codes need to be found.
  EXPECT_EQ(WmsResultCode(0xC00D001Au), "C00D001A");
  EXPECT_EQ(WmsResultCode(5), "00000005");
}

// Gives the tests a task with one running connection. That connection is number 1 for the thread
// and index 0 in PimDownLogs.
class WmTaskTest : public sqtest::TaskFlowTest {
 protected:
  // The lock is held while the list grows and the new entry is filled, and it is released on
  // return. The caller gets the task's number, not a reference, and looks the task up again under
  // the lock.
  int32_t AddTask(int32_t parentId) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const int32_t n = DownTasks.Append();
    DownTaskInfo& t = *TaskAt(n);
    t.ParentID = parentId;
    t.PimsQuan = 1;
    t.PimDownLogs.resize(1);
    // Starting from Running makes a refusal visible, since that sets the state to Error.
    t.PimDownLogs[0].ConnState = ConnStateValues::Running;
    return n;
  }
};

// Only access denied on a task with a parent posts the request. The top task, with parent 0, gets
// the same text and posts nothing, and another code on the child posts nothing either. The repeat
// on the child is posted again, not merged, hence two messages.
TEST_F(WmTaskTest, AccessDeniedAsksForTheParentEveryTime) {
  const int32_t child = AddTask(7);
  const int32_t top = AddTask(0);
  EXPECT_EQ(GetWmsErrorText(child, "80070005"), "You do not have access to the location or file");
  EXPECT_EQ(GetWmsErrorText(child, "80070005"), "You do not have access to the location or file");
  EXPECT_EQ(GetWmsErrorText(top, "80070005"), "You do not have access to the location or file");
  EXPECT_EQ(GetWmsErrorText(child, "C00D001A"), "file was not found");
  const auto sent = Posted(WM_REFETCHPARENT);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].WParam, child);
  EXPECT_EQ(sent[0].LParam, 0);
}

// Two headers go through one session, the first into set 1 and the second into set 2. The checks
// come after both, so they also show that the second commit leaves the values of the first set
// alone.
TEST_F(WmTaskTest, HeaderCommitFillsTheChosenSetInOneStep) {
  const int32_t n = AddTask(0);
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  // Connection numbers count from 1, so this one reports into PimDownLogs[0].
  th->ConnNo = 1;
  th->StartMode = StartModeValues::Fresh;
  TWmConnection session(*th);
  const sqtest::Bytes file = sqtest::ReadFixture("av_p512.asf");
  ParseAsfHeader(session, file.data(), file.size(), 1);
  // A live header. Its count of 0xFFFFFFFF is not taken as a number of packets and the set gets 0.
  // The duration of 50000000 is in units of 100 ns, which makes 5000 ms.
  sqtest::Bytes live = sqtest::HeaderObject({sqtest::FilePropsObject({0xFFFFFFFFull, 50000000, 2000, 4000, 1}),
                                             sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  ParseAsfHeader(session, live.data(), live.size(), 2);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo& t = *TaskAt(n);
    EXPECT_EQ(t.Asf().AsfPacketSize, 512);
    EXPECT_EQ(t.Asf().AsfPacketQuan, 33u);
    EXPECT_EQ(t.Asf().AsfAudioQuan, 1);
    EXPECT_EQ(t.Asf().AsfVideoQuan, 1);
    EXPECT_EQ(t.Duration, 5146);
    EXPECT_EQ(t.Set2().AsfPacketSize2, 4000);
    EXPECT_EQ(t.Set2().AsfPacketQuan2, 0u);
    EXPECT_EQ(t.Set2().Duration2, 5000);
    EXPECT_EQ(t.Set2().AsfPreroll2, 2000);
    EXPECT_EQ(t.Set2().AsfAudioQuan2, 1);
    EXPECT_EQ(t.ReadStream().IsLive, 1);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, ConnStateValues::Running);
  }
  // The head of a Header Object is 30 bytes long, so the first object inside it, here the file
  // properties of the live header, starts at 30.
  EXPECT_EQ(session.AsfFilePropsPos, 30);
  EXPECT_EQ(session.HaveFileProps, 1);
}

TEST_F(WmTaskTest, RefusedHeadersFailTheConnectionAndKeepTheTask) {
  std::vector<std::string> lines;
  // The sink keeps a reference to lines, so it has to be removed before the test ends and the
  // vector goes away.
  SetTaskLogSink([&](const TTaskLogLine& l) { lines.push_back(l.Text); });
  struct Case {
    uint32_t PacketSize;
    int SetNo;
    const char* Line;
  };
  // The line for a large packet differs between the sets in the case of its first letter, and the
  // whole text is compared. A size of 0 is refused as a broken file, not as a size error.
  const Case cases[] = {
      {512001, 1, "Packet size is too large,download cancel"},
      {512001, 2, "packet size is too large,download cancel"},
      {0, 1, "file is invalid or Corrupted"},
  };
  for (const Case& c : cases) {
    lines.clear();
    const int32_t n = AddTask(0);
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    th->StartMode = StartModeValues::Fresh;
    TWmConnection session(*th);
    sqtest::FileProps fp;
    fp.MinPacket = c.PacketSize;
    const sqtest::Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject(fp)});
    ParseAsfHeader(session, b.data(), b.size(), c.SetNo);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo& t = *TaskAt(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, ConnStateValues::Error);
    EXPECT_EQ(t.Asf().AsfPacketSize, 0);
    EXPECT_EQ(t.Set2().AsfPacketSize2, 0);
    // The refusal comes before the position of the packet count is kept, and both sets of the task
    // still hold 0.
    EXPECT_EQ(session.AsfPacketQuanPos, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.Line);
  }
  // A count above 32 bits raises out of the parse after the position is kept.
  const int32_t n = AddTask(0);
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  th->ConnNo = 1;
  th->StartMode = StartModeValues::Resume;
  TWmConnection session(*th);
  sqtest::FileProps fp;
  // 0x1FFFFFFFF needs 33 bits, one more than the task's packet count can hold.
  fp.PacketCount = 0x1FFFFFFFFull;
  const sqtest::Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject(fp)});
  EXPECT_THROW(ParseAsfHeader(session, b.data(), b.size(), 1), EAsfHeaderConvert);
  EXPECT_EQ(session.AsfFilePropsPos, 30);
  SetTaskLogSink(nullptr);
}

// The print is a number over the bytes of the Header Object, found through the parsed header.
// Changing one bit at a time shows which bytes take part in it.
TEST(WmHeaderPrint, EveryHeaderByteCountsAndNothingBehindIt) {
  const sqtest::Bytes base = sqtest::HeaderObject({sqtest::FilePropsObject({}), sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  TAsfHeaderRequest req;
  auto print = [&req](const sqtest::Bytes& b) { return AsfHeaderPrint(b.data(), b.size(), ParseAsfHeaderBytes(b.data(), b.size(), req)); };
  const uint64_t p = print(base);
  // 0 stands for no print, so a real header that gave it could not be told from a missing one.
  ASSERT_NE(p, 0u);
  // Offsets inside the Header Object: File ID, packet count, packet size, the stream's type.
  const size_t fileProps = 30;
  // The file properties object is 104 bytes long, so the stream object starts at 134 and the last
  // offset, 164, falls inside the GUID of its stream type. The others are 54, 86 and 122.
  for (const size_t at : {fileProps + 24, fileProps + 56, fileProps + 92, fileProps + 104 + 30}) {
    sqtest::Bytes b = base;
    b[at] ^= 0x01;
    EXPECT_NE(print(b), p) << at;
  }
  // The Data Object's head behind the Header Object, and bytes in front of it, do not count.
  sqtest::Bytes data = base;
  data.back() ^= 0x01;
  EXPECT_EQ(print(data), p);
  // With two strange bytes in front the header lies at another offset, yet its print must be the
  // same: the place in the buffer does not count.
  sqtest::Bytes front = {0x11, 0x22};
  front.insert(front.end(), base.begin(), base.end());
  EXPECT_EQ(print(front), p);
  // No Header Object whole: no print.
  const sqtest::Bytes cut(base.begin(), base.begin() + 60);
  EXPECT_EQ(print(cut), 0u);

  // The first print is the recorded one, the second the new one, and the flag says that the start
  // is fresh. Nothing recorded or a fresh start takes the new header. Otherwise only equal prints
  // match, so a new header without a print counts as another stream.
  EXPECT_EQ(MatchAsfHeader(0, p, false), TAsfHeaderMatch::Takes);
  EXPECT_EQ(MatchAsfHeader(p + 1, p, true), TAsfHeaderMatch::Takes);
  EXPECT_EQ(MatchAsfHeader(p, p, false), TAsfHeaderMatch::Same);
  EXPECT_EQ(MatchAsfHeader(p, p + 1, false), TAsfHeaderMatch::Other);
  EXPECT_EQ(MatchAsfHeader(p, 0, false), TAsfHeaderMatch::Other);
}

// A fresh start takes its header as the recording's; a later connection (resumed, extra, or
// going on in the second set) with another header fails, is logged and changes nothing.
TEST_F(WmTaskTest, AConnectionWithAnotherStreamsHeaderChangesNothing) {
  std::vector<std::string> lines;
  SetTaskLogSink([&](const TTaskLogLine& l) { lines.push_back(l.Text); });
  sqtest::FileProps other;
  // The default count is 100, so the two headers differ in this one field.
  other.PacketCount = 101;
  const sqtest::Bytes mine = sqtest::HeaderObject({sqtest::FilePropsObject({})});
  const sqtest::Bytes theirs = sqtest::HeaderObject({sqtest::FilePropsObject(other)});
  const int32_t n = AddTask(0);
  // Each call makes a new thread object for the same task and the same connection number, so only
  // the start mode tells the connections apart.
  auto conn = [n](int32_t mode) {
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    th->StartMode = mode;
    return th;
  };
  {
    auto th = conn(StartModeValues::Fresh);
    TWmConnection session(*th);
    EXPECT_EQ(ParseAsfHeader(session, mine.data(), mine.size(), 1).Error, TAsfHeaderError::None);
  }
  struct Case {
    const char* Name;
    int32_t Mode;
    const sqtest::Bytes* Header;
    bool Refused;
  };
  const Case cases[] = {
      {"extra, same stream", StartModeValues::Extra, &mine, false},
      {"resumed, same stream", StartModeValues::Resume, &mine, false},
      {"extra, another stream", StartModeValues::Extra, &theirs, true},
      {"resumed, another stream", StartModeValues::Resume, &theirs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    lines.clear();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      // A refused row leaves the connection in Error, so the state is set back before each row;
      // otherwise the next one would begin with the result of the last.
      TaskAt(n)->PimDownLogs[0].ConnState = ConnStateValues::Running;
    }
    auto th = conn(c.Mode);
    TWmConnection session(*th);
    const TAsfHeaderInfo h = ParseAsfHeader(session, c.Header->data(), c.Header->size(), 1);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo& t = *TaskAt(n);
    // The count of the first header stays in the task whether the row is taken or refused.
    EXPECT_EQ(t.Asf().AsfPacketQuan, 100u);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, c.Refused ? ConnStateValues::Error : ConnStateValues::Running);
    EXPECT_EQ(h.Error, c.Refused ? TAsfHeaderError::OtherStream : TAsfHeaderError::None);
    EXPECT_EQ(session.HaveFileProps, c.Refused ? 0 : 1);
    // A refusal writes exactly one line, and a header that matches writes none.
    EXPECT_EQ(lines, c.Refused ? std::vector<std::string>{AsfOtherStreamText} : std::vector<std::string>{});
  }
  // The second set: taken by the stream change's fresh start, compared by a reconnect.
  {
    auto th = conn(StartModeValues::Fresh);
    TWmConnection session(*th);
    // This header was refused for the first set just before. A fresh start takes it for the second
    // set, so the sets do not share their recorded header.
    ParseAsfHeader(session, theirs.data(), theirs.size(), 2);
  }
  auto th = conn(StartModeValues::Extra);
  TWmConnection session(*th);
  EXPECT_TRUE(HeaderOfRecording(session, theirs.data(), theirs.size(), 2));
  // The header of the first set is refused here, because the comparison uses only the set that is
  // asked for.
  EXPECT_FALSE(HeaderOfRecording(session, mine.data(), mine.size(), 2));
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->PimDownLogs[0].ConnState, ConnStateValues::Error);
    // The second set still has the 101 packets of the header it took, so comparing does not write
    // to it.
    EXPECT_EQ(TaskAt(n)->Set2().AsfPacketQuan2, 101u);
  }
  SetTaskLogSink(nullptr);
}

}  // namespace
