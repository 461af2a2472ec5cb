#pragma once
// The radio stations and the groups they are filed under. In memory only; entries are only
// appended, a deleted one keeps its place with LBState 3 and every look-up skips it.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

// One part of a station's dated URL rule.
struct TLBRulePart {
  uint8_t PartKind = 3;  // 0 Year, 1 Month, 2 Day, 3 "[Empty]"
  uint8_t PartLen = 0;   // letter count
  std::string PartSep;   // separator text, appended after the part
};

struct TLiveBroadcaseInfo {
  uint8_t LBKind = 0;  // 0 group, 1 station
  int32_t LBParentID = 0;
  int32_t LBID = 0;
  std::string LBName;
  std::string LBURL;
  std::string LBComment;
  std::string LBBitRate;
  int32_t LBCountry = 0;
  uint8_t LBMediaType = 0;
  uint8_t LBFavorite = 0;
  int32_t LBPimsQuan = 0;
  std::string LBSpareText;
  std::string LBStartTime;  // "hh:mm:00"
  int32_t LBEndDayOffset = 0;
  std::string LBEndTime;  // "hh:mm:00"
  std::string LBOnceDate;  // "yyyymmdd"
  uint8_t LBScheMode = 0;  // 0 none, 1 once, 2 repeating
  std::array<uint8_t, 7> LBScheWeek{};  // Monday .. Sunday
  std::string LBScheText;
  uint8_t LBRecLimitOn = 0;
  uint8_t LBRecByTime = 0;
  int32_t LBRecSeconds = 0;
  uint8_t LBRecBySize = 0;
  int32_t LBRecSizeLimit = 0;
  uint8_t LBState = 0;  // 0 idle, 5 queued, 1 started, 3 deleted
  int32_t LBRecQuan = 0;
  int32_t LBNewRecQuan = 0;
  std::string LBSaveFolder;
  std::string LBFileName;
  int32_t LBRecTotal = 0;
  uint8_t LBStreamKind = 0;
  uint8_t LBLogin = 0;
  std::string LBUser;
  std::string LBPassword;
  uint8_t LBRuleOn = 0;
  std::string LBRulePrefix;
  std::string LBRuleSuffix;
  TLBRulePart LBRulePart1;
  TLBRulePart LBRulePart2;
  TLBRulePart LBRulePart3;
  int32_t LBRuleDayOffset = 0;
  int32_t LBRecTimeDone = 0;
  int32_t LBRecSizeDone = 0;
  uint8_t LBSplitTagSongs = 0;
  uint8_t LBContinueLive = 0;
};

// The table. Elements keep their addresses while entries are appended. The table's shape
// (appending, resizing, counting, indexing) changes under DownTaskLock, and so do the fields
// that connection threads write; use the functions below rather than the container itself.
extern std::deque<TLiveBroadcaseInfo> LiveBroadcaseInfos;

// Number of entries.
int32_t LiveBroadcaseQuan();
// Entry by 1-based entry number; nullptr when the number names no entry.
TLiveBroadcaseInfo* LiveBroadcast(int32_t entryNo);
// Appends an entry and returns its entry number.
int32_t AppendLiveBroadcast(const TLiveBroadcaseInfo& info);
// Makes the table exactly n entries long (new entries are zero).
void ResizeLiveBroadcasts(int32_t n);

// "!" + id of the station selected on the station page, upper-cased; empty when none.
extern std::string SelLiveBroadcaseKey;
// +1 per station added, -1 per station deleted or turned into a group; nothing reads it.
extern std::atomic<int32_t> NewLiveBroadcaseQuan;

// The highest id given so far; a new entry takes this + 1. Deleted entries count too, and so
// do entries that a reset of the table dropped, so an id is never given twice.
int32_t MaxLiveBroadcastId();
// Entry number of the first entry that is not deleted and has this id; 0 when none.
int32_t FindLiveBroadcastIndex(int32_t id);
// First entry, not deleted, with exactly this address under this parent id; 0 when none.
int32_t FindLiveBroadcastByURL(const std::string& url, int32_t parentId);

// 1 when LiveRunningTasks names a recording of the station ("!" + id), else 5 when
// LiveWaitingTasks does, else 0.
int32_t GetLiveBroadcastTaskState(int32_t id);

// The built-in entries of Clear All Data: the table becomes 11 entries long; entries 1-10 become
// top-level groups with ids 1-10, named "Live Broadcast Manager" and "Favorite Broadcasts" (1, 2)
// or unnamed; their other fields and entry 11 keep what they held.
void MakeBuiltinLiveBroadcasts();

// Date pattern of a URL rule: each part's letter (Y, M, D) repeated len times, then its separator.
void BuildRuleDatePattern(uint8_t kind1, uint8_t len1, const std::string& sep1, uint8_t kind2,
                          uint8_t len2, const std::string& sep2, uint8_t kind3, uint8_t len3,
                          const std::string& sep3, std::string& pattern);
// The date formatted by a rule pattern (Y, M, D runs; "/" the date separator, ":" the time one).
std::string FormatRuleDate(const std::string& pattern, int year, unsigned month, unsigned day);
// The station's dated address for today (+ its day offset). Left as passed when the rule is off;
// empty when the entry number names no entry.
void BuildRuleURL(int32_t entryNo, std::string& url);
// The same for a given local day (year, month 1-12, day 1-31) instead of today.
void BuildRuleURLForDay(int32_t entryNo, int year, unsigned month, unsigned day, std::string& url);

// Node data of the station tree.
struct TLiveBroadcastNodeData {
  int32_t EntryNo = 0;
  uint8_t FavCopy = 0;  // 1 = the copy of a favourite station under the favourites node
};

// The station tree as the table code sees it; the station page implements it over its widget.
class LiveBroadcastTree {
 public:
  using Node = const void*;
  virtual ~LiveBroadcastTree() = default;
  virtual std::vector<Node> NodesInTreeOrder() const = 0;
  virtual TLiveBroadcastNodeData GetNodeData(Node node) const = 0;
  // parent nullptr adds a root node.
  virtual Node AddChildNode(Node parent, const TLiveBroadcastNodeData& data) = 0;
  virtual void ExpandNode(Node node) = 0;
};

// Adds a station for url under the parent entry and shows it in the tree when one is given.
// Returns the new entry number; 0 for an empty address, a missing parent, or an address that the
// parent already holds. A worker thread passes no tree and has the main thread call
// ShowLiveBroadcastChild for the new entry.
int32_t AddLiveBroadcastChild(const std::string& url, int32_t parentEntryNo, LiveBroadcastTree* tree);
// Adds the entry's node under the first node (not a favourite copy) of its parent and expands it.
void ShowLiveBroadcastChild(LiveBroadcastTree& tree, int32_t entryNo);
