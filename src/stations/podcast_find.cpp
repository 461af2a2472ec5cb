/*
 * Searches subscriptions and their episodes for a keyword and returns pairs of numbers, which
 * PodcastFindHitTexts turns into display texts later. The lock is not held between the two steps,
 * so the second looks up task and episode again and leaves the texts empty when either is gone.
 */
#include "stations/podcast_find.h"

#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

using sqtext::LowerCase;
using sqtext::Trim;

namespace {

// Expects key in lower case already, as only the fields are lowered here. With no box ticked
// nothing matches.
bool Hit(const std::string& key, const PodcastFindBoxes& b, const std::string& url, const std::string& name,
         const std::string& desc) {
  return (b.URL && LowerCase(url).find(key) != std::string::npos) ||
         (b.Name && LowerCase(name).find(key) != std::string::npos) ||
         (b.Description && LowerCase(desc).find(key) != std::string::npos);
}

}  // namespace

std::vector<PodcastFindHit> FindPodcastHits(const std::string& keyword, const PodcastFindBoxes& boxes,
                                            const std::function<void(int32_t, size_t)>& progress) {
  std::vector<PodcastFindHit> hits;
  const std::string key = LowerCase(Trim(keyword));
  // An empty key would be found at position 0 of every text and make everything a hit.
  if (key.empty()) return hits;
  // Read once, so tasks added during the search are not visited.
  const int32_t quan = DownTaskQuan.load();
  for (int32_t n = 1; n <= quan; ++n) {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n);
      if (t && t->State != StateValues::Deleted && t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID == 0) {
        if (Hit(key, boxes, t->SourceURL, t->Podcast().EpisodeTitle, t->Comment)) hits.push_back({n, 0});
        for (size_t k = 0; k < t->Podcast().PodcastItems.size(); ++k) {
          const TPodcastItemInfo& e = t->Podcast().PodcastItems[k];
          if (Hit(key, boxes, e.EnclosureURL, e.ItemTitle, e.ItemDescription))
            hits.push_back({n, static_cast<int32_t>(k + 1)});
        }
      }
    }
    // Also called for tasks that were skipped, so the reported number runs up to quan; the second
    // value is the running total of hits.
    if (progress) progress(n, hits.size());
  }
  return hits;
}

PodcastFindTexts PodcastFindHitTexts(const PodcastFindHit& hit) {
  PodcastFindTexts out;
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(hit.TaskNo);
  if (t == nullptr) return out;
  if (hit.ItemNo < 1) {
    out.URL = t->SourceURL;
    // Only a subscription gets the placeholder; an episode's empty title is passed on as it is.
    out.Name = t->Podcast().EpisodeTitle.empty() ? std::string("[Empty]") : t->Podcast().EpisodeTitle;
    out.Description = t->Comment;
  } else if (static_cast<size_t>(hit.ItemNo) <= t->Podcast().PodcastItems.size()) {
    const TPodcastItemInfo& e = t->Podcast().PodcastItems[static_cast<size_t>(hit.ItemNo - 1)];
    out.URL = e.EnclosureURL;
    out.Name = e.ItemTitle;
    out.Description = e.ItemDescription;
  }
  return out;
}
