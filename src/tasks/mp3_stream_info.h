#pragma once
// One song of an ICY recording: an entry of DownTaskInfo.Mp3Songs.
#include <cstdint>
#include <string>

struct TMP3StreamingLocalInfo {
  std::string SongFileName;  // file name without folder
  std::string SongFolder;    // folder of the song's file, ending with a separator
  std::string SongTitle;     // the StreamTitle the song was recorded under
  int64_t SongSize = 0;      // bytes received while the song was current
  int32_t SongState = 0;     // 1 recording, 2 finished, 4 removed from the song list
};
