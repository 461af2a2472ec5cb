// The join of RealMedia parts on files cut by hand from an ffmpeg clip: a join gives one file
// whose packets ffprobe reads as the uncut recording's, with parts and side files gone, or it
// fails and leaves every file as it was; FinishTask ends the task by the join's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/merge_thread.h"
#include "engine_flow_fixture.h"
#include "peer_server.h"
#include "real_parts_fixture.h"
#include "stream/real/rm_join.h"

namespace {

using sqtest::RealCut;
using sqtest::RealParts;

class RealJoin : public sqtest::EngineFlowTest {
 protected:
  static void SetUpTestSuite() {
    if (sqtest::FindProgram("ffmpeg").empty() || sqtest::FindProgram("ffprobe").empty()) return;
    clip_ = new sqtest::RealClip;
    clip_error_ = clip_->Make(6);
    if (clip_error_.empty()) parts_ = new RealParts(*clip_);
  }
  static void TearDownTestSuite() {
    delete parts_;
    delete clip_;
    parts_ = nullptr;
    clip_ = nullptr;
  }
  void SetUp() override {
    EngineFlowTest::SetUp();
    SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
    SQ_REQUIRE_PEER(ffprobe, "ffprobe");
    ASSERT_TRUE(clip_error_.empty()) << clip_error_;
    InstallRealJoin();
  }

  // A task in the merging state whose parts are the cut (of the suite's clip unless from is
  // given), written beside its LocalPath.
  int32_t PartsTask(const std::string& name, const std::vector<RealCut>& cuts, const RealParts* from = nullptr) {
    const RealParts& parts = from != nullptr ? *from : *parts_;
    DownTasks.Append();
    const int32_t n = DownTasks.Count();
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = StreamKindValues::RealMedia;
    t->State = StateValues::Merging;
    t->CategoryKey = "30";
    t->LocalPath = saveFolder + name + ".rm";
    t->FileName = name + ".rm";
    t->PartFiles().PartRecs = parts.WriteParts(t->LocalPath, cuts);
    t->PartFiles().PartRecQuan = static_cast<int32_t>(t->PartFiles().PartRecs.size());
    const TRealPresentation& p = parts.Presentation();
    t->Real().RealStreams = std::make_shared<TRealPresentation>(p);
    t->Real().RealStreamQuan = static_cast<uint8_t>(p.Streams.size());
    t->Stream().RealHasAudio = p.HasAudio;
    t->Stream().RealHasVideo = p.HasVideo;
    t->Duration = parts.TimeOf(parts.Count() - 1);
    return n;
  }

  static sqtest::RealClip* clip_;
  static std::string clip_error_;
  static RealParts* parts_;
};

sqtest::RealClip* RealJoin::clip_ = nullptr;
std::string RealJoin::clip_error_;
RealParts* RealJoin::parts_ = nullptr;

// The structure ffprobe does not look at: header counts, the DATA size and the index chunks.
void ExpectJoinedLayout(const std::string& bytes, size_t packets) {
  const auto* b = BytesOf(bytes);
  TRealFileHeader h;
  ASSERT_EQ(ReadRealFileHeader(b, bytes.size(), h), TRealRead::Ok);
  EXPECT_EQ(b[8] | b[9] | b[13], 0);
  EXPECT_EQ(h.NumPackets, packets);
  EXPECT_EQ(h.DataPackets, packets);
  ASSERT_GT(h.IndexOffset, h.DataChunkAt);
  ASSERT_LT(h.IndexOffset, bytes.size());
  EXPECT_EQ(h.DataSize, h.IndexOffset - h.DataChunkAt);
  TRealIndexChunk first, second;
  ASSERT_EQ(ReadRealIndexChunk(b + h.IndexOffset, bytes.size() - h.IndexOffset, first), TRealRead::Ok);
  EXPECT_EQ(first.Stream, 0);
  EXPECT_GT(first.Records, 0u);
  ASSERT_GT(first.NextIndex, h.IndexOffset);
  ASSERT_EQ(ReadRealIndexChunk(b + first.NextIndex, bytes.size() - first.NextIndex, second), TRealRead::Ok);
  EXPECT_EQ(second.Stream, 1);
  EXPECT_EQ(second.NextIndex, 0u);
  EXPECT_EQ(first.NextIndex + second.Size, bytes.size());
  // Each record points at a key packet of its stream.
  EXPECT_EQ(sqtest::IndexFaults(bytes), "");
}

TEST_F(RealJoin, PartsCutByHandJoinIntoTheUncutRecording) {
  const size_t n = parts_->Count();
  const size_t a40 = parts_->At(0.4), a50 = parts_->At(0.5), a60 = parts_->At(0.6), a70 = parts_->At(0.7),
               a80 = parts_->At(0.8);
  ASSERT_LT(a40, a50);
  ASSERT_LT(a70, a80);
  struct Case {
    const char* Name;
    std::vector<RealCut> Cuts;
    bool NameTaken;
    bool OddVersions;  // the head's header holds versions the final file must not keep
  };
  const Case cases[] = {
      {"adjacent", {{0, a50}, {a50, n}}, false, true},
      // Records listed out of start order; each later part repeats the end of the one before.
      {"overlapping_out_of_order", {{0, a60, 1}, {a70, n, 3}, {a40, a80, 2}}, true, false},
      {"one_part", {{0, n}}, false, false},
  };
  const std::string whole = saveFolder + "whole.rm";
  parts_->WriteWhole(whole);
  const std::string expected = sqtest::ProbePacketList(whole);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(sqtest::DiffersFromClip(whole, *clip_), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t task = PartsTask(c.Name, c.Cuts);
    const std::string base = TaskAt(task)->LocalPath;
    if (c.NameTaken) sqtest::WriteFile(base, "an earlier file");
    if (c.OddVersions) {
      const std::string head = PartPathOf(base, 1);
      std::string b = sqtest::ReadFile(head);
      b[9] = 5;
      b[13] = 7;
      sqtest::WriteFile(head, b);
    }
    std::string failure;
    ASSERT_TRUE(JoinRealTaskParts(task, nullptr, failure)) << failure;
    const std::string final = TaskAt(task)->LocalPath;
    if (c.NameTaken) {
      EXPECT_NE(final, base);
      EXPECT_EQ(sqtest::ReadFile(base), "an earlier file");
    } else {
      EXPECT_EQ(final, base);
    }
    EXPECT_EQ(sqtest::ProbePacketList(final), expected);
    EXPECT_EQ(sqtest::DiffersFromClip(final, *clip_), "");
    EXPECT_EQ(sqtest::KeyMarksDiffer(final, *clip_), "");
    ExpectJoinedLayout(sqtest::ReadFile(final), n);
    // Parts and side files are gone.
    EXPECT_TRUE(RealParts::FilesOf(base).empty());
    for (const TDownPartInfo& p : TaskAt(task)->PartFiles().PartRecs) EXPECT_EQ(p.PartDone, 1);
    EXPECT_EQ(TaskAt(task)->PartFiles().PartsJoined, static_cast<int32_t>(c.Cuts.size()));
    EXPECT_TRUE(Logged("The download task is finished"));
  }
}

// A part's packet is held only when the output has a packet of its stream with the same time
// and payload: a later packet that repeats the payload before it (a repeated frame, silence) is
// new, and so is every packet of a stream the head holds none of. The edited clip repeats two
// audio payloads and begins its video late, at a key frame.
TEST_F(RealJoin, PacketsTheOutputLacksAreKeptWhateverTheirPayload) {
  sqtest::RealClip edited = *clip_;
  std::vector<sqtest::RealClipPacket>& pk = edited.Packets;
  const auto isVideo = [&](const sqtest::RealClipPacket& p) {
    for (size_t i = 0; i < edited.Header.Streams.size(); ++i)
      if (edited.Header.Streams[i].StreamNumber == p.Stream) return edited.IsVideo(i);
    return false;
  };
  int keys = 0;
  uint32_t videoFrom = 0;
  for (const sqtest::RealClipPacket& p : pk)
    if (isVideo(p) && (p.Flags & 2) != 0 && ++keys == 2) {
      videoFrom = p.Timestamp;
      break;
    }
  ASSERT_EQ(keys, 2);
  const size_t before = pk.size();
  pk.erase(std::remove_if(pk.begin(), pk.end(),
                          [&](const sqtest::RealClipPacket& p) { return isVideo(p) && p.Timestamp < videoFrom; }),
           pk.end());
  ASSERT_EQ(edited.Counts.count("rv20"), 1u);
  edited.Counts["rv20"] -= static_cast<int>(before - pk.size());
  // The first audio packet at a share of the clip gets the payload of the audio packet before it.
  const auto repeatAudio = [&](double share, size_t& prev, size_t& rep) {
    const auto t = static_cast<uint32_t>(share * pk.back().Timestamp);
    prev = rep = 0;
    for (size_t k = 1; k < pk.size() && rep == 0; ++k)
      if (!isVideo(pk[k])) (pk[k].Timestamp >= t ? rep : prev) = k;
    pk[rep].Payload = pk[prev].Payload;
  };
  size_t innerPrev = 0, innerRep = 0, seamPrev = 0, seamRep = 0;
  repeatAudio(0.3, innerPrev, innerRep);
  repeatAudio(0.6, seamPrev, seamRep);
  ASSERT_LT(innerRep, seamPrev);
  size_t v0 = 0;
  while (!isVideo(pk[v0])) ++v0;
  ASSERT_GT(v0, 4u);
  RealParts parts(edited);
  const size_t n = parts.Count();
  struct Case {
    const char* Name;
    std::vector<RealCut> Cuts;
  };
  const Case cases[] = {
      // The later part begins with the repeat; the head ends with the packet it repeats.
      {"repeat_right_after_the_seam", {{0, seamRep}, {seamRep, n}}},
      {"repeat_behind_an_overlap", {{0, seamRep}, {seamRep - 6, n}}},
      // Both packets of a repeat lie in the overlap: each is dropped once.
      {"repeat_inside_the_overlap", {{0, innerRep + 6}, {innerPrev - 2, n}}},
      {"head_without_video", {{0, v0}, {v0 - 4, n}}},
  };
  const std::string whole = saveFolder + "edited_whole.rm";
  parts.WriteWhole(whole);
  ASSERT_EQ(sqtest::DiffersFromClip(whole, edited), "");
  const std::string expected = sqtest::ProbePacketList(whole);
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t task = PartsTask(c.Name, c.Cuts, &parts);
    std::string failure;
    ASSERT_TRUE(JoinRealTaskParts(task, nullptr, failure)) << failure;
    const std::string final = TaskAt(task)->LocalPath;
    EXPECT_EQ(sqtest::ProbePacketList(final), expected);
    EXPECT_EQ(sqtest::DiffersFromClip(final, edited), "");
    ExpectJoinedLayout(sqtest::ReadFile(final), n);
  }
}

TEST_F(RealJoin, AFailedJoinLeavesEveryPartAsItWas) {
  const size_t n = parts_->Count();
  const size_t a30 = parts_->At(0.3), a60 = parts_->At(0.6);
  struct Case {
    const char* Name;
    void (*Spoil)(const std::string& base);
    const char* Text;  // the start of the failure text
  };
  const Case cases[] = {
      {"part_missing", [](const std::string& b) { std::remove(PartPathOf(b, 3).c_str()); }, "can not find File "},
      {"frame_cut_short",
       [](const std::string& b) {
         const std::string p = PartPathOf(b, 3);
         std::string bytes = sqtest::ReadFile(p);
         sqtest::WriteFile(p, bytes.substr(0, bytes.size() - 5));
       },
       "a frame of "},
      {"frame_length_past_the_end",
       [](const std::string& b) {
         const std::string p = PartPathOf(b, 2);
         std::string bytes = sqtest::ReadFile(p);
         bytes[2] = '\xFF';  // the first frame's length
         sqtest::WriteFile(p, bytes);
       },
       "a frame of "},
      {"head_without_prop",
       [](const std::string& b) {
         const std::string p = PartPathOf(b, 1);
         std::string bytes = sqtest::ReadFile(p);
         bytes.replace(bytes.find("PROP"), 4, "PROQ");  // nowhere to put the index offset
         sqtest::WriteFile(p, bytes);
       },
       ""},
      {"size_list_missing", [](const std::string& b) { std::remove((b + ".ffi").c_str()); },
       "can not read the packet size list"},
      {"size_list_off",
       [](const std::string& b) {
         std::string bytes = sqtest::ReadFile(b + ".ffi");
         bytes[7] = static_cast<char>(bytes[7] + 1);  // the first packet's length
         sqtest::WriteFile(b + ".ffi", bytes);
       },
       ""},
      {"size_list_longer_than_its_file",
       [](const std::string& b) {
         std::string bytes = sqtest::ReadFile(b + ".ffi");
         bytes[0] = '\x7F';
         sqtest::WriteFile(b + ".ffi", bytes);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t task = PartsTask(c.Name, {{0, a60}, {a30, parts_->At(0.8)}, {parts_->At(0.8), n}});
    const std::string base = TaskAt(task)->LocalPath;
    c.Spoil(base);
    const auto before = RealParts::FilesOf(base);
    std::string failure;
    EXPECT_FALSE(JoinRealTaskParts(task, nullptr, failure));
    EXPECT_EQ(failure.rfind(c.Text, 0), 0u) << failure;
    EXPECT_TRUE(Logged(failure));
    EXPECT_TRUE(RealParts::FilesOf(base) == before);
    EXPECT_FALSE(sqtest::Exists(base));
    EXPECT_EQ(TaskAt(task)->LocalPath, base);
    for (const TDownPartInfo& p : TaskAt(task)->PartFiles().PartRecs) EXPECT_EQ(p.PartDone, 0);
  }
}

// A stop between frames gives up the join with every file as it was.
TEST_F(RealJoin, AStoppedJoinLeavesEveryPartAsItWas) {
  const int32_t task = PartsTask("stopped", {{0, parts_->At(0.5)}, {parts_->At(0.4), parts_->Count()}});
  const std::string base = TaskAt(task)->LocalPath;
  const auto before = RealParts::FilesOf(base);
  TRealJoinRequest req;
  req.LocalPath = base;
  req.Parts = TaskAt(task)->PartFiles().PartRecs;
  req.Presentation = parts_->Presentation();
  std::atomic<bool> stop{false};
  req.Stop = &stop;
  req.OnProgress = [&](int32_t joined, int32_t percent) { stop = joined == 1 && percent >= 50; };
  const TRealJoinResult r = JoinRealPartFiles(req);
  EXPECT_EQ(r.Status, TRealJoinStatus::Stopped);
  EXPECT_TRUE(RealParts::FilesOf(base) == before);
}

// FinishTask with 3 ends the task by the join's result and takes it out of the merge queue once.
TEST_F(RealJoin, FinishTaskEndsTheTaskByTheJoin) {
  const size_t n = parts_->Count();
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "a part missing" : "all parts there");
    const int32_t task = PartsTask(missing ? "finish_missing" : "finish", {{0, parts_->At(0.5)}, {parts_->At(0.5), n}});
    const std::string base = TaskAt(task)->LocalPath;
    if (missing) std::remove(PartPathOf(base, 2).c_str());
    AddMergeEntry(task);
    auto th = TVoskThread::Create();
    th->TaskNo = task;
    th->FinishTask(3);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    EXPECT_EQ(MergeQueue.IndexOf(task), -1);
    // A second end of the same task counts nothing down.
    th->FinishTask(3);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    if (missing) {
      EXPECT_EQ(TaskAt(task)->State, StateValues::Error);
      EXPECT_EQ(TaskAt(task)->StatusText, "can not find File " + PartPathOf(base, 2));
      EXPECT_TRUE(sqtest::Exists(PartPathOf(base, 1)));
      EXPECT_TRUE(sqtest::Exists(base + ".ffi"));
    } else {
      EXPECT_EQ(TaskAt(task)->State, StateValues::Finished);
      EXPECT_EQ(sqtest::DiffersFromClip(base, *clip_), "");
      EXPECT_TRUE(RealParts::FilesOf(base).empty());
    }
  }
}

}  // namespace

namespace {

// The merge thread's RealMedia mode on real parts.
class EngineMergeReal : public RealJoin {};

TEST_F(EngineMergeReal, TheRealMediaModeJoinsQueuedTasksAndStopsAtExit) {
  const size_t n = parts_->Count();
  const std::vector<RealCut> cuts = {{0, parts_->At(0.5)}, {parts_->At(0.4), n}};
  const int32_t good = PartsTask("merge_good", cuts);
  const int32_t bad = PartsTask("merge_bad", cuts);
  std::remove(PartPathOf(TaskAt(bad)->LocalPath, 2).c_str());
  AddMergeEntry(good);
  AddMergeEntry(bad);
  MergeThreadBusy = 1;
  ASSERT_TRUE(StartMergeDataThread(3));
  ASSERT_TRUE(PumpUntil([] { return MergeThreadBusy.load() == 0; }));
  StopAndJoinMergeDataThread();
  EXPECT_EQ(TaskAt(good)->State, StateValues::Finished);
  EXPECT_EQ(sqtest::DiffersFromClip(TaskAt(good)->LocalPath, *clip_), "");
  EXPECT_TRUE(RealParts::FilesOf(TaskAt(good)->LocalPath).empty());
  EXPECT_EQ(TaskAt(bad)->State, StateValues::Error);
  EXPECT_TRUE(sqtest::Exists(PartPathOf(TaskAt(bad)->LocalPath, 1)));
  EXPECT_EQ(MergeFailed.load(), 1);
  EXPECT_TRUE(MergeQueue.Empty());
  EXPECT_EQ(MergingTaskQuan.load(), 0);

  // Stopped at the exit while tasks wait: each task is joined whole or left as it was, with
  // its entry still queued and counted.
  std::vector<int32_t> tasks;
  std::vector<std::map<std::string, std::string>> before;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(PartsTask("exit" + std::to_string(i), cuts));
    before.push_back(RealParts::FilesOf(TaskAt(tasks.back())->LocalPath));
    AddMergeEntry(tasks.back());
  }
  MergeThreadBusy = 1;
  ASSERT_TRUE(StartMergeDataThread(3));
  StopAndJoinMergeDataThread();
  EXPECT_EQ(MergeThreadBusy.load(), 0);
  int32_t waiting = 0;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const DownTaskInfo* t = TaskAt(tasks[i]);
    if (t->State == StateValues::Finished) {
      EXPECT_TRUE(RealParts::FilesOf(t->LocalPath).empty());
      EXPECT_EQ(MergeQueue.IndexOf(tasks[i]), -1);
    } else {
      EXPECT_EQ(t->State, StateValues::Merging);
      EXPECT_TRUE(RealParts::FilesOf(t->LocalPath) == before[i]);
      EXPECT_GE(MergeQueue.IndexOf(tasks[i]), 0);
      ++waiting;
    }
  }
  EXPECT_EQ(MergingTaskQuan.load(), waiting);
  EXPECT_EQ(MergeQueue.Count(), waiting);
}

}  // namespace
