#pragma once
// The find window's task search and its texts; each record is copied under DownTaskLock before
// it is read. Main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stations/podcast_find.h"

struct TFindFields {
  bool Url = true;       // SourceURL
  bool FileName = false; // SaveFolder (the folder, not the name)
  bool Comment = false;  // Comment
};

// Called after each task with the task number, the table size and the hits so far.
using TFindProgress = std::function<void(int32_t n, int32_t total, int32_t hits)>;

// Task mode: the numbers of the tasks, not deleted and not podcast ("16"), whose checked fields
// contain the keyword (trimmed, without regard to case). An empty keyword finds nothing.
std::vector<int32_t> FindTasks(const std::string& keyword, const TFindFields& fields,
                               const TFindProgress& progress = {});

// FindProgress: n * 100 / total, " % ", "Find", ": ", hits.
std::string FindProgressText(int32_t n, int32_t total, int32_t hits);

// Icon of a hit in the main window's image list, -1 none.
int32_t FindTaskIcon(int32_t isFolder, const std::string& scheTime, int32_t state);

// A task hit's cells: its address and icon (empty and -1 when the task is gone).
struct TFindHitRow {
  std::string Url;
  int32_t Icon = -1;
};
TFindHitRow FindHitRow(int32_t taskNo);
