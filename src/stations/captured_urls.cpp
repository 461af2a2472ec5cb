#include "stations/captured_urls.h"

#include <algorithm>

#include "view/capture_view.h"
#include "view/main_view.h"

TCapturedUrlList AllUrlsList;

bool TCapturedUrlList::Add(const TCapturedUrlRow& row) {
  std::lock_guard<std::mutex> g(lock_);
  for (const TCapturedUrlRow& r : rows_)
    if (r.Url == row.Url) return false;
  if (rows_.size() >= MaxCapturedUrls) rows_.erase(rows_.begin());
  rows_.push_back(row);
  return true;
}

void TCapturedUrlList::Remove(const std::vector<int32_t>& indexes) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<bool> drop(rows_.size(), false);
  for (int32_t i : indexes)
    if (i >= 0 && static_cast<size_t>(i) < rows_.size()) drop[static_cast<size_t>(i)] = true;
  size_t at = 0;
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const TCapturedUrlRow&) { return drop[at++]; }),
              rows_.end());
}

void TCapturedUrlList::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  rows_.clear();
}

std::vector<TCapturedUrlRow> TCapturedUrlList::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return rows_;
}

std::vector<TCapturedUrlRow> TCapturedUrlList::Rows(std::vector<int32_t> indexes) const {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TCapturedUrlRow> out;
  for (int32_t i : indexes)
    if (i >= 0 && static_cast<size_t>(i) < rows_.size()) out.push_back(rows_[static_cast<size_t>(i)]);
  return out;
}

int32_t TCapturedUrlList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(rows_.size());
}

void AddCapturedUrlRow(const TCapturedUrlRow& row) {
  if (!AllUrlsList.Add(row)) return;
  ViewRequest([](CapturePageRequests& v) { v.CapturedUrlsChanged(); });
}
