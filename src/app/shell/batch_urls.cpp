/*
 * Builds address lists for the add-task dialog from a number series, a letter series or lines of
 * text. The generators check their input before they clear rows and report progress after each
 * row, so a callback that returns false ends the run and keeps the rows made so far.
 * HandRowsToAddDialog stores a list as the pending addresses and posts the message that opens the
 * dialog on them.
 */
#include "app/shell/batch_urls.h"

#include <algorithm>

#include "app/shell/address_intake.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "tasks/pending_addresses.h"

std::atomic<bool> BatchAddMode{false};

namespace {

constexpr const char* kSchemes[] = {"HTTP://", "FTP://", "RTSP://", "PNM://", "MMS://", "MMST://", "MMSU://"};

bool HasScheme(const std::string& text) {
  for (const char* s : kSchemes)
    if (sqtext::StartsWithNoCase(text, s)) return true;
  return false;
}

// Only the first character counts and A to Z fold to lower case: "B" and "bcd" both give 98.
int LetterCode(const std::string& field) {
  if (field.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(field[0]);
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  return c;
}

}  // namespace

bool IsBatchHeadAddress(const std::string& head) { return HasScheme(sqtext::Trim(head)); }

bool IsBatchInputLine(const std::string& line) { return HasScheme(line); }

TBatchResult GenerateDigitSeries(const std::string& head, const std::string& tail, int64_t from,
                                 int64_t to, int32_t digits, std::vector<std::string>& rows,
                                 const TBatchProgress& progress) {
  if (!IsBatchHeadAddress(head)) return TBatchResult::BadHead;
  if (from > to) return TBatchResult::FromAboveTo;
  rows.clear();
  const std::string h = sqtext::Trim(head), t = sqtext::Trim(tail);
  // The count in unsigned arithmetic: To - From + 1 overflows int64 for the widest series.
  const uint64_t count = uint64_t(to) - uint64_t(from) + 1;
  // The full int64 range wraps the count to 0, and other wide ranges exceed INT64_MAX; both are
  // held at INT64_MAX. From 8 to 10 gives 3.
  const int64_t total = count == 0 || count > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(count);
  for (int64_t i = 0; i < total; ++i) {
    // Tested before the row is made, so a series of exactly MaxBatchRows rows still ends as Done.
    if (i >= MaxBatchRows) return TBatchResult::Capped;
    const int64_t n = from + i;
    std::string num = std::to_string(n);
    // With digits 3, 7 becomes 007 and 1234 stays whole.
    if (int32_t(num.size()) < digits) num.insert(0, size_t(digits) - num.size(), '0');
    rows.push_back(h + num + t);
    if (progress && !progress(i + 1, total)) return TBatchResult::Stopped;
  }
  return TBatchResult::Done;
}

TBatchResult GenerateLetterSeries(const std::string& head, const std::string& tail,
                                  const std::string& startChar, const std::string& endChar,
                                  std::vector<std::string>& rows, const TBatchProgress& progress) {
  if (!IsBatchHeadAddress(head)) return TBatchResult::BadHead;
  const int c1 = LetterCode(startChar), c2 = LetterCode(endChar);
  if (c1 > c2) return TBatchResult::FromAboveTo;
  rows.clear();
  const std::string h = sqtext::Trim(head), t = sqtext::Trim(tail);
  const int64_t total = c2 - c1 + 1;
  // The counter is an int because the end can be 255, where an unsigned char would wrap and never
  // finish.
  for (int c = c1; c <= c2; ++c) {
    rows.push_back(h + std::string(1, char(c)) + t);
    if (progress && !progress(c - c1 + 1, total)) return TBatchResult::Stopped;
  }
  return TBatchResult::Done;
}

std::string BatchRateText(int64_t done, int64_t total) {
  // Floating point keeps done * 100 from overflowing; the cast drops the fraction, so 2 of 3 gives
  // 66%.
  const int64_t pct = total > 0 ? int64_t((long double)done * 100 / (long double)total) : 0;
  return std::to_string(done) + "/" + std::to_string(total) + " (" + std::to_string(pct) + "%)";
}

std::vector<std::string> AcceptedInputLines(const std::string& memo, bool* capped) {
  std::vector<std::string> out;
  if (capped != nullptr) *capped = false;
  ForEachAddressLine(memo, [&](std::string_view line) {
    if (!IsBatchInputLine(std::string(line))) return true;
    // Reached only by a further accepted line, so exactly MaxBatchRows lines do not count as
    // capped.
    if (int64_t(out.size()) >= MaxBatchRows) {
      if (capped != nullptr) *capped = true;
      return false;
    }
    out.emplace_back(line);
    return true;
  });
  return out;
}

bool HandRowsToAddDialog(const std::vector<std::string>& rows) {
  // Stored before the post, as the message carries no addresses itself. An empty list also
  // replaces the pending one.
  SetPendingAddresses(rows);
  if (rows.empty()) return false;
  MainWindowQueue::Instance().PostMessage(WM_OPENADDDIALOG, 0, 0);
  return true;
}

int32_t DeleteBatchRows(std::vector<std::string>& rows, std::vector<int32_t> selected) {
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  int32_t lowest = -1;
  // Erasing from the highest index down leaves the smaller indexes valid. Rows a, b, c, d with 1
  // and 2 selected become a, d, and the result is 1.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it < 0 || size_t(*it) >= rows.size()) continue;
    rows.erase(rows.begin() + *it);
    lowest = *it;
  }
  if (lowest < 0 || rows.empty()) return -1;
  return std::min<int32_t>(lowest, int32_t(rows.size()) - 1);
}
