#pragma once
// Podcast subscriptions and episodes as the podcast page shows them: the subscribed-podcast
// tree (PodcastListVST) as a plain model, the finished-episode list with its date filter, the
// look-ups the engine and the page share, and the queueing step of the page's commands.
// A subscription is a task of category "16" with PodcastTaskID 0; each fetched episode is a
// task of category "16" whose PodcastTaskID names the subscription.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct PodcastNodeData {
  int32_t PNTaskNo = 0;  // 1-based task number of the subscription
  int32_t PNItemNo = 0;  // 1-based episode in its PodcastItems; 0 for the subscription itself
  uint8_t PNSpare = 0;
};

// The tree's nodes: subscriptions are roots, their episodes the children. Nodes are kept in
// tree order (each root followed by its children); ids stay valid until the node is deleted.
// Main thread only.
class TPodcastTree {
 public:
  struct Node {
    uint64_t Id = 0;
    uint64_t Parent = 0;  // 0 for a root
    PodcastNodeData Data;
    bool Selected = false;
    bool Expanded = false;
  };

  void Clear();
  uint64_t AddRoot(const PodcastNodeData& data);
  // Appends a child after the root's last child; 0 when there is no such root.
  uint64_t AddChild(uint64_t root, const PodcastNodeData& data);
  // Removes the node and its children.
  void Delete(uint64_t id);
  const std::vector<Node>& Nodes() const { return nodes_; }
  const Node* Find(uint64_t id) const;
  Node* Find(uint64_t id);
  // The root node of a subscription task; 0 when it has none.
  uint64_t RootOfTask(int32_t taskNo) const;
  std::vector<uint64_t> SelectedIds() const;
  uint64_t FirstSelected() const;
  void ClearSelection();
  void Select(uint64_t id, bool on = true);
  void SetExpanded(uint64_t id, bool on);

 private:
  std::vector<Node> nodes_;
  uint64_t next_id_ = 1;
};

// Rebuilds the tree: one root per subscription that is not deleted, one child per episode
// that is not deleted. Takes DownTaskLock.
void FillPodcastList(TPodcastTree& tree);
// Appends a subscription's node, or an episode's node under its subscription (no node when
// the subscription has none). Returns the new node's id, 0 when none was added.
uint64_t AppendPodcastNode(TPodcastTree& tree, int32_t taskNo, int32_t itemNo);

// FinishedEpisodeFilter (options): 0 All, 1 Today, 2 Yesterday, 3 Last week.

struct FinishedEpisodeRow {
  int32_t TaskNo = 0;
  std::string Caption;    // the episode's title
  std::string Time;       // always empty
  std::string Size;
  std::string Date;       // TaskTime, the finish time
  std::string TaskText;   // hidden last column: the task number
  std::string LocalPath;  // for the file-type icon
};

struct FinishedEpisodes {
  std::vector<FinishedEpisodeRow> Rows;
  std::string TabCaption;  // "Finished Episodes (All) - 3"
};

// Finished episode tasks that pass FinishedEpisodeFilter on the day `today`, in task order.
// "Last week" takes the seven days up to and including today. Takes DownTaskLock.
FinishedEpisodes FillFinishedEpisodes(const std::tm& today);
// Whether a finish time "yyyy-mm-dd hh:mm:ss" passes a filter on the day `today`.
bool PassesFinishedFilter(std::string_view taskTime, int32_t filter, const std::tm& today);
// The row of one finished episode task (no filter applied).
FinishedEpisodeRow MakeFinishedEpisodeRow(int32_t taskNo);
std::string FinishedTabCaption(int32_t filter, size_t rowCount);
// The tab caption a fill on the day `today` would give, without the rows. Takes DownTaskLock.
std::string FinishedEpisodesCaption(const std::tm& today);
// Size column of the finished list: plain bytes when DispSizeUnit is 1, else "0", "n Bytes",
// "1.50K", "2.00M", "3.00G".
std::string FinishedSizeText(int64_t size);

// Whether the subscription already holds an episode of this title, address and date (each
// compared without regard to case). Deleted episodes count too, so a feed read never brings
// one back. True for a task number below 1. Takes DownTaskLock.
bool PodcastItemExists(int32_t taskNo, const std::string& title, const std::string& url,
                       const std::string& pubDateText);
// The episode with the latest PubDate that reads as "yyyy-mm-dd hh:mm:ss" (deleted ones
// skipped; the lower number wins a tie); 0 when none reads. Takes DownTaskLock.
int32_t FindNewestPodcastItem(int32_t taskNo);

// Puts a task on the waiting queue in the given state (5 or 6) and wakes the queue pump;
// clearLogs resets the connection logs when ClearLogOnStart is 1. Takes DownTaskLock.
void QueueTaskForStart(int32_t taskNo, int32_t state, bool clearLogs);

// The node GotoPodcastNode selects for a task: an episode task's node or a subscription's
// root; 0 when the task is not of category "16" or has no node.
uint64_t PodcastGotoTarget(const TPodcastTree& tree, int32_t taskNo);
