#include <cstddef>
#include <cstdint>
#include <string>

#include "tasks/site_infos.h"

// The input is split at its first NUL: an entry's address and a task's address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  const std::string site = text.substr(0, nul);
  const std::string url = nul == std::string::npos ? text : text.substr(nul + 1);
  TSiteAddress a;
  if (ParseSiteAddress(site, a)) {
    // A normalised address parses again to itself.
    const std::string n = NormalizeSiteUrl(site);
    if (NormalizeSiteUrl(n) != n) __builtin_trap();
  }
  SiteAddressMatches(site, url);
  return 0;
}
