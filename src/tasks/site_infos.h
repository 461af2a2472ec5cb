#pragma once
// The Site Manager's list. Entries are appended and never move or go away during a run
// (deleting sets SiteState 4); an entry is addressed by its 1-based position. Appends take
// DownTaskLock; SiteRunningQuan is changed under it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

struct TQKSiteInfo {
  std::string SiteURL;                    // a host, or scheme and host; compared case-blind
  uint8_t SiteLogin = 0;                  // 1 = the entry is enabled
  std::string SiteUsername;
  std::string SitePassword;
  int32_t SiteState = 0;                  // 0 in use, 4 deleted
  int32_t SiteNumberOfSimuTasks = 0;
  uint8_t SiteUnlimitedTasks = 0;
  int32_t SiteNumberOfThrdsEachFile = 0;  // connections per file for the site
  uint8_t SiteUnlimitedThrds = 0;         // 1 = the connection limit applies
  int32_t SiteRunningQuan = 0;            // tasks of this site running now
};

class TSiteInfoTable {
 public:
  // Appends a copy of the entry; returns its 1-based position.
  int32_t Append(const TQKSiteInfo& site);
  TQKSiteInfo* At(int32_t n);  // nullptr outside 1..Count()
  int32_t Count() const;
  void Clear();                // program start and tests only

 private:
  std::deque<TQKSiteInfo> entries_;
};

extern TSiteInfoTable SiteInfos;
extern std::atomic<int32_t> SiteInfoQuan;

inline TQKSiteInfo* SiteAt(int32_t n) { return SiteInfos.At(n); }

// A site address as the entries keep it: scheme (lower case, may be empty), host (lower case),
// port (digits, empty for the scheme's default) and path (no trailing "/", may be empty).
struct TSiteAddress {
  std::string Scheme, Host, Port, Path;
};
// False for a text without a host or with a port that is not 1-65535.
bool ParseSiteAddress(const std::string& text, TSiteAddress& address);
// The entry form of an address: [scheme "://"] host [":" port] [path]; "" when it does not parse.
// A port equal to the scheme's default is dropped.
std::string NormalizeSiteUrl(const std::string& text);
// The entry's address names the task address: same scheme (when the entry has one), same host,
// same port (the entry's, else its scheme's default, else the address scheme's default), and the
// address path is the entry's path or lies below it.
bool SiteAddressMatches(const std::string& siteUrl, const std::string& url);
// The first entry in use and enabled whose address matches; 0 when none. Takes DownTaskLock.
int32_t FindSiteLogin(const std::string& url);
