#pragma once
// One episode of a podcast subscription: an entry of DownTaskInfo.PodcastItems.
#include <cstdint>
#include <string>

struct TPodcastItemInfo {
  uint8_t ItemState = 0;        // values of DownTaskInfo.State: 0, 1, 2, 4 deleted, 5 waiting
  int32_t ItemTaskID = 0;       // TaskID of the episode's download task, 0 while none
  int32_t ItemTaskIndex = 0;    // task number of that task, 0 while none
  std::string PubDate;          // "yyyy-mm-dd hh:mm:ss", empty when the feed's date was unreadable
  std::string ItemTitle;
  std::string ItemLink;
  std::string ItemDescription;
  std::string EnclosureURL;     // begins with "http://" or "ftp://" in any case
  std::string EnclosureLength;  // as found, not checked
  std::string PubDateText;      // pubDate as found, trimmed
};
