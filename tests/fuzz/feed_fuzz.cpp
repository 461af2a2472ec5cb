/*
 * Runs arbitrary bytes through the podcast feed reader, from a scratch file and with one item
 * already listed, then through the publication date normalizer.
 */
#include <unistd.h>

#include "engine/podcast_feed.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("feed.xml");
  FuzzWriteFile(path, data, size);
  std::vector<TPodcastItemInfo> items(1);
  items[0].ItemTitle = "t";
  items[0].EnclosureURL = "http://a/";
  ReadPodcastFeed("16", path, items);
  NormalizePubDate(std::string(reinterpret_cast<const char*>(data), size));
  unlink(path.c_str());
  return 0;
}
