#pragma once
// One episode of a podcast subscription.
#include <cstdint>
#include <string>

struct TPodcastItemInfo {
  uint8_t ItemState = 0;      // 0 no download or stopped, 1 made/running, 2 finished, 4 deleted, 5 waiting
  int32_t ItemTaskID = 0;     // TaskID of the episode's download task; 0 until one is made
  int32_t ItemTaskIndex = 0;  // task number of that task; 0 until one is made
  std::string PubDate;        // "yyyy-mm-dd time", empty when the feed's date could not be read
  std::string ItemTitle;
  std::string ItemLink;
  std::string ItemDescription;
  std::string EnclosureURL;
  std::string EnclosureLength;
  std::string PubDateText;    // the feed's pubDate as found, trimmed
};
