#pragma once
// The built-in podcast directory: 24 categories and the sample feeds filed under "Arts". Held in
// memory only and rebuilt at every start. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct TPodcastCategory {
  uint8_t PCKind = 0;       // 0 category, 1 feed
  int32_t PCParentID = 0;   // a feed's category id; 0 for a category
  int32_t PCID = 0;         // categories 1-24, feeds from 25
  std::string PCName;
  std::string PCURL;        // feed address, empty for a category
  std::string PCSpareText;  // unused
  std::string PCDescription;
};

using TPodcastCategorys = std::vector<TPodcastCategory>;

// Trees refer to an entry by its 1-based position; the length always equals the count.
extern TPodcastCategorys PodcastCategorys;
extern int32_t PodcastCategoryQuan;

// The sample feeds. Their addresses would point at the maker's site: empty, nothing in the
// program sets them; a feed whose address is empty is left out of the directory.
struct TPodcastSampleFeed {
  std::string URL;
  std::string Title;
  std::string Description;
};
extern TPodcastSampleFeed PodcastSampleFeeds[2];

// Rebuilds PodcastCategorys; the argument is not used.
void FillPodcastDirectory(const std::string& unused = {});
// The entry at a 1-based position; nullptr out of range.
const TPodcastCategory* PodcastCategoryAt(int32_t pos);
// Positions of the categories, in array order (one root node each in PodcastCategoryVST).
std::vector<int32_t> FillPodcastCategoryTree();
// Positions of the feeds whose parent is the category at categoryPos (PodcastItemsVST).
std::vector<int32_t> FillPodcastFeedList(int32_t categoryPos);
