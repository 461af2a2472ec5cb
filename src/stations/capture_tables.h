#pragma once
// The capture's tables: media content types with their extensions and stream flag, file types
// never wanted (pages, scripts, pictures), file types to keep, advertising hosts, and the
// user's ignored websites with their file "Ignorewebsites". The lookups decide whether a
// request the capture reports becomes a task. Tables change under their own lock, so the
// engine's lookup on a worker thread reads them safely.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TContectTypeInfo {
  std::string ContentType;
  std::string FileExt;     // without a dot, except in the last row
  uint8_t StreamFlag = 0;  // 1: a request of this type is accepted whatever its extension
};

inline constexpr size_t ContectTypeInfoQuan = 50;
inline constexpr size_t NoNeedFileTypeQuan = 100;
inline constexpr size_t AllowFileTypeQuan = 100;
inline constexpr size_t IgnoredHostQuan = 100;

using TNoNeedFileType = std::string;  // an extension with its dot
using TAllowFileType = std::string;

// (Re)write each whole table, the empty slots included. Until the first show fills them every
// slot is empty: every extension is then wanted and no content type is known.
void FillContentTypeTable();
void FillNoNeedFileTypes();
void FillAllowFileTypes();
void FillIgnoredHosts();
// Slot 100 of AllowFileTypes: ".swf" while AllowRipswf is 1, else empty.
void SetAllowSwfSlot();
// The first show's part: the four tables in order, the ".swf" slot, and the ignored websites
// read back from their file.
void FillCaptureTables();

// Every slot empty again, as before the first show.
void ClearCaptureTables();

// Copies of the tables, for windows and tests.
std::array<TContectTypeInfo, ContectTypeInfoQuan> ContectTypeInfos();
std::array<TNoNeedFileType, NoNeedFileTypeQuan> NoNeedFileTypes();
std::array<TAllowFileType, AllowFileTypeQuan> AllowFileTypes();
std::array<std::string, IgnoredHostQuan> IgnoredHosts();

// True for an empty extension; false when its lower case equals a slot of NoNeedFileTypes.
bool IsNeededFileType(const std::string& ext);
// The same, but false for an empty extension.
bool IsNeededFileExt(const std::string& ext);
// False for an empty type; true when its lower case equals a type of the table.
bool IsKnownContentType(const std::string& contentType);
// The stream flag of the first row of that type (case-blind); 0 for an empty or unknown type.
uint8_t GetContentTypeFlag(const std::string& contentType);

// Whether a captured HTTP request becomes a task: address and reported name give their
// extensions through MakeSaveNameFromUrl; the request must be wanted (its extension is no
// page or picture, else its type is a known media type, else the reported name's extension is
// no page or picture) and then accepted (an extension listed in RipAutoFileExt, or a type
// whose stream flag is 1).
enum class CaptureJudgement { NotWanted, NotAccepted, Accepted };
CaptureJudgement JudgeCapturedRequest(const std::string& url, const std::string& contentType,
                                      const std::string& name);

// The user's ignored websites: hosts in the order added, one entry per host (case-blind).
inline constexpr size_t MaxIgnoredWebsites = 10000;
class TIgnoreWebsites {
 public:
  // Appends the trimmed host unless it is empty, holds a control byte, is there already
  // (case-blind) or the list is full. True when appended.
  bool Add(const std::string& host);
  std::vector<std::string> Snapshot() const;
  int32_t Count() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> hosts_;
};
extern TIgnoreWebsites IgnoreWebsites;

// "Ignorewebsites" in the settings folder.
std::string IgnoreWebsitesPath();
// Rewrites the file from IgnoreWebsites (each host and CR LF) through a temporary file and a
// rename, so a failed write leaves the old file whole. False when it could not be written.
bool SaveIgnoredWebsites();
// Adds the hosts of the file to IgnoreWebsites: at most MaxIgnoredWebsitesFileBytes are read,
// lines are trimmed, empty lines and lines longer than a host name may be are passed over.
// False when the file is missing or cannot be read.
inline constexpr size_t MaxIgnoredWebsitesFileBytes = 1024 * 1024;
bool LoadIgnoredWebsites();

// The hosts the capture does not report: the advertising hosts and the ignored websites, one
// a line.
std::string CaptureIgnoredHostsText();
