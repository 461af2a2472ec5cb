#pragma once
// The capture page's list of captured addresses (AllUrlsList): one row per address, in the
// order seen, at most MaxCapturedUrls (the oldest gives way). Changed under its own lock by the
// intake and the page; windows read copies.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Fill it with designated initializers, leaving out what stays empty.
struct TCapturedUrlRow {
  std::string Url{};
  std::string ContentType{};  // "ICY" for an ICY stream
  std::string Status{};
  std::string Referer{};
  std::string Location{};
  std::string Cookie{};
};

inline constexpr size_t MaxCapturedUrls = 5000;

class TCapturedUrlList {
 public:
  // Appends the row unless a row has its address already; true when appended.
  bool Add(const TCapturedUrlRow& row);
  // Removes the rows at the 0-based indexes given (others and repeats ignored).
  void Remove(const std::vector<int32_t>& indexes);
  void Clear();
  std::vector<TCapturedUrlRow> Snapshot() const;
  // The rows at the 0-based indexes given, in list order.
  std::vector<TCapturedUrlRow> Rows(std::vector<int32_t> indexes) const;
  int32_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<TCapturedUrlRow> rows_;
};

extern TCapturedUrlList AllUrlsList;

// Adds a row and tells the capture page (through its view request) when it was new.
void AddCapturedUrlRow(const TCapturedUrlRow& row);
