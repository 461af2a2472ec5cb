/*
 * Fills one flat list with the categories first and the sample feeds after them, then serves the
 * views with positions in that list. FillPodcastDirectory has to run first, as the list starts
 * empty. Categories take positions 1 to 24 in order, so a category's position equals its PCID;
 * FillPodcastFeedList relies on this when it compares PCParentID with a position.
 */
#include "stations/podcast_directory.h"

TPodcastCategorys PodcastCategorys;
int32_t PodcastCategoryQuan = 0;

TPodcastSampleFeed PodcastSampleFeeds[2] = {
    {"", "Data diets and visual stimuli", ""},
    {"", "", ""},
};

namespace {

// The order sets the ids: "Arts" is 1, the parent given to the feeds below.
const char* const kCategoryNames[24] = {
    "Arts",          "Books",
    "Business and Money",  "Comedy",
    "Education",     "Entertainment",
    "Food",          "Games and Hobbies",
    "Government and Organizations", "Health",
    "Kids and Family", "Music",
    "News and Media", "Politics",
    "Radio",         "Religion and Spirituality",
    "Science",       "Sci-Fi and Fiction",
    "Sexuality and Adult", "Society and Culture",
    "Sports",        "Technology",
    "Television and Movies", "Travel",
};

}  // namespace

void FillPodcastDirectory(const std::string&) {
  PodcastCategoryQuan = 24;
  // Replaces the old contents, so a second call does not double the entries.
  PodcastCategorys.assign(24, TPodcastCategory{});
  for (int32_t i = 0; i < 24; ++i) {
    TPodcastCategory& c = PodcastCategorys[static_cast<size_t>(i)];
    c.PCKind = 0;
    c.PCParentID = 0;
    c.PCID = i + 1;
    c.PCName = kCategoryNames[i];
  }
  for (const TPodcastSampleFeed& f : PodcastSampleFeeds) {
    if (f.URL.empty()) continue;
    // Raised first, so the count serves as both the new length and the entry's id: 25 for the
    // first feed added.
    PodcastCategoryQuan += 1;
    PodcastCategorys.resize(static_cast<size_t>(PodcastCategoryQuan));
    TPodcastCategory& c = PodcastCategorys.back();
    c.PCKind = 1;
    c.PCParentID = 1;
    c.PCID = PodcastCategoryQuan;
    c.PCName = f.Title;
    c.PCURL = f.URL;
    c.PCDescription = f.Description;
  }
}

const TPodcastCategory* PodcastCategoryAt(int32_t pos) {
  if (pos < 1 || pos > static_cast<int32_t>(PodcastCategorys.size())) return nullptr;
  // Points into the vector, so it must not be kept across a call of FillPodcastDirectory.
  return &PodcastCategorys[static_cast<size_t>(pos - 1)];
}

std::vector<int32_t> FillPodcastCategoryTree() {
  std::vector<int32_t> out;
  for (size_t i = 0; i < PodcastCategorys.size(); ++i)
    if (PodcastCategorys[i].PCKind == 0) out.push_back(static_cast<int32_t>(i + 1));
  return out;
}

std::vector<int32_t> FillPodcastFeedList(int32_t categoryPos) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < PodcastCategorys.size(); ++i) {
    const TPodcastCategory& c = PodcastCategorys[i];
    if (c.PCKind == 1 && c.PCParentID == categoryPos) out.push_back(static_cast<int32_t>(i + 1));
  }
  return out;
}
