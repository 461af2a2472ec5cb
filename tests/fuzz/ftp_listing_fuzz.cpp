#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ftp_listing.h"
#include "fuzz_file.h"
#include "name_check.h"
#include "platform/utf8_text.h"
#include "tasks/local_name_globals.h"
#include "tasks/local_names.h"
#include "tasks/url_escape.h"

// A listing file as the FTP server sent it: read, each line through both line readers, and the
// whole listing classified; the first byte says whether the task thought it a folder. Each entry
// of a folder as its child's address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = FuzzScratchPath("listing.txt");
  FuzzWriteFile(path, data + 1, size - 1);
  const std::vector<std::string> lines = ReadListingLines(path, 1000);
  if (lines.size() > 1000) std::abort();
  // A listed name is the end of its line as it stands (blanks at either end included), and
  // holds more than blanks.
  auto listedName = [](const std::string& line, const std::string& name) {
    return !name.empty() && line.size() >= name.size() &&
           line.compare(line.size() - name.size(), name.size(), name) == 0 &&
           name.find_first_not_of(" \t") != std::string::npos;
  };
  for (const std::string& line : lines) {
    std::string name, group, permissions, date, sizeText;
    if (ParseUnixListLine(1, line, name, group, permissions, date, sizeText) && !listedName(line, name)) std::abort();
    name.clear();
    if (ParseDosListLine(1, line, name, date, sizeText) && !listedName(line, name)) std::abort();
    if (GetFtpListingSize(line) < 0) std::abort();
    int64_t v = 0;
    if (ListingSizeValue(sizeText, v) && v < 0) std::abort();
    IsListingDate(line);
  }
  const TFtpListingResult r = ClassifyFtpListing(lines, "ftp://h.test/dir/", (data[0] & 1) != 0);
  if (r.FileSize < 0) std::abort();
  if (!r.IsFolder && !r.Entries.empty()) std::abort();
  for (const TFtpListingEntry& e : r.Entries) {
    // A child's address names the entry: its path decodes back to the name, and the name made
    // from it keeps to the rules of every name and keeps every "&" and ";" of the entry (none of
    // them cuts it, "<playpath>" neither), unless the entry leaves no name and the default is
    // taken. An entry longer than 150 bytes once read as UTF-8 is cut there and followed by its
    // extension (the text from its last "."), so each of them may stand in both parts but
    // none is made.
    const std::string step = FtpListingNameStep(e.Name);
    if (UnescapeFtpPath(step) != e.Name) std::abort();
    if (step.front() == ' ' || step.back() == ' ') std::abort();
    if (e.Name.find('/') != std::string::npos) continue;
    const std::string name = MakeSaveNameFromUrl("ftp://h.test/dir/" + step);
    if (name.empty() || !IsKeepableName(name)) std::abort();
    if (name == DefaultDataName) continue;
    const bool cut = sqtext::UndeclaredToUtf8(e.Name).size() > 150;
    for (char c : {'&', ';'}) {
      const auto made = std::count(name.begin(), name.end(), c), listed = std::count(e.Name.begin(), e.Name.end(), c);
      if (cut ? made > 2 * listed : made != listed) std::abort();
    }
  }
  return 0;
}
