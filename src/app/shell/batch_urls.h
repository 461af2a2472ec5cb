#pragma once
// The batch-address window's logic: series of addresses from a head, a running number or letter
// and a tail, the pasted list, and the hand-over to the add-task dialog. Main thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// True while the batch window is open.
extern std::atomic<bool> BatchAddMode;

// A series or list never holds more rows than this; the rest is left out with a message.
inline constexpr int64_t MaxBatchRows = 10000;
inline constexpr const char* BatchCappedText = "Only the first 10000 URLs are generated";

// The trimmed head starts, without regard to case, with HTTP://, FTP://, RTSP://, PNM://,
// MMS://, MMST:// or MMSU://.
bool IsBatchHeadAddress(const std::string& head);
// A pasted line, untrimmed, starts with one of the same schemes.
bool IsBatchInputLine(const std::string& line);

enum class TBatchResult {
  Done,        // every row of the series
  Stopped,     // Stop ended the series early
  Capped,      // MaxBatchRows rows made, the rest left out
  BadHead,     // "URL error: ..."
  FromAboveTo  // "From can not be bigger than To"
};

// Called after each row with rows made and rows of the whole series; false stops the series.
using TBatchProgress = std::function<bool(int64_t done, int64_t total)>;

// n from `from` to `to`, written with at least `digits` digits ("0" in front).
TBatchResult GenerateDigitSeries(const std::string& head, const std::string& tail, int64_t from,
                                 int64_t to, int32_t digits, std::vector<std::string>& rows,
                                 const TBatchProgress& progress = {});
// Letters from the first character of startChar to that of endChar, A-Z counted as a-z.
TBatchResult GenerateLetterSeries(const std::string& head, const std::string& tail,
                                  const std::string& startChar, const std::string& endChar,
                                  std::vector<std::string>& rows, const TBatchProgress& progress = {});

// LabelRate: done "/" total " (" done * 100 / total "%)".
std::string BatchRateText(int64_t done, int64_t total);

// The memo's accepted lines in order (at most MaxBatchRows), its lines read as every list of
// addresses is (ForEachAddressLine); capped tells whether more were left.
std::vector<std::string> AcceptedInputLines(const std::string& memo, bool* capped = nullptr);

// Replaces the pending list with the rows (address only) and posts WM_OPENADDDIALOG when there
// is at least one; false (nothing posted, the list left empty) for none.
bool HandRowsToAddDialog(const std::vector<std::string>& rows);

// The rows left after removing the selected positions (0-based), and the row to select then
// (-1 none).
int32_t DeleteBatchRows(std::vector<std::string>& rows, std::vector<int32_t> selected);
