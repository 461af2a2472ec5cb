/*
 * Scans arbitrary page text for a stream address and title, and aborts if the results break the
 * checks below.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/stream_page_scan.h"

// The input is a downloaded page of the audio-sharing site.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  std::string title = "kept";
  bool found = true;
  const std::string url = ScanStreamUrlText(page, title, found);
  // A miss must give no address and leave the preset title alone.
  if (!found && (!url.empty() || title != "kept")) std::abort();
  if (url.find('"') != std::string::npos || url.size() > size) std::abort();
  if (found) {
    if (title.size() > 250) std::abort();
    if (title.find_first_of("/\\:?\"<>|*") != std::string::npos) std::abort();
  }
  return 0;
}
