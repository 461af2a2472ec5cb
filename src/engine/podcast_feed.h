#pragma once
// Podcast feed reader: an RSS 2.0 file read in one pass of node events into new episodes.
#include <optional>
#include <string>
#include <vector>

#include "tasks/podcast_item.h"

struct PodcastFeedResult {
  bool Read = false;      // category "16" and the file exists: the file went to the parser
  bool Complete = false;  // the whole document parsed
  std::string ParseError;
  // The channel's title and description, when the feed had them (last one read wins).
  std::optional<std::string> EpisodeTitle;
  std::optional<std::string> Comment;
  // Episodes to append to PodcastItems, in document order; PodcastItemQuan and EpisodeQuan
  // each grow by their number.
  std::vector<TPodcastItemInfo> NewPodcastItems;
};

// Reads the feed file of a subscription whose episodes are podcastItems. Items with an
// "http://" or "ftp://" enclosure that the list (and this read) does not hold yet come back
// as new episodes; what was read before a parse fault stays.
PodcastFeedResult ReadPodcastFeed(const std::string& categoryKey, const std::string& fileName,
                                  const std::vector<TPodcastItemInfo>& podcastItems);

// "Tue, 05 Mar 2013 10:00:00 GMT" -> "2013-03-05 10:00:00"; empty when the month is unknown.
std::string NormalizePubDate(const std::string& pubDateText);
