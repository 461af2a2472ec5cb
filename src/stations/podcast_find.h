#pragma once
// The find window's podcast mode: subscriptions and their episodes that hold a keyword.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PodcastFindHit {
  int32_t TaskNo = 0;  // the subscription
  int32_t ItemNo = 0;  // 1-based episode; 0 for the subscription itself
};

struct PodcastFindBoxes {
  bool URL = true;          // "Podcast URL": SourceURL / EnclosureURL
  bool Name = false;        // "Podcast Name": EpisodeTitle / ItemTitle
  bool Description = false; // "Description": Comment / ItemDescription
};

// Captions of the three boxes in podcast mode.
inline constexpr const char* PodcastFindBoxCaptions[3] = {"Podcast URL", "Podcast Name", "Description"};

// Searches every subscription that is not deleted for the keyword (trimmed, compared in lower
// case): the subscription is a hit on its own fields, each episode on its own, whether or not
// its subscription was. progress(taskNo, hits) is called after each task. Takes DownTaskLock
// for each task, not across the progress calls.
std::vector<PodcastFindHit> FindPodcastHits(const std::string& keyword, const PodcastFindBoxes& boxes,
                                            const std::function<void(int32_t, size_t)>& progress = {});

// The "URL", "Name" and "Description" cells of a hit.
struct PodcastFindTexts {
  std::string URL, Name, Description;
};
PodcastFindTexts PodcastFindHitTexts(const PodcastFindHit& hit);
