#pragma once
// FTP folder listings: reading UNIX and DOS list lines, and what a listing makes of the listed
// address (a file with its size, or a folder with its entries). Pure functions.
//
// UNIX form: permissions, links, owner, group, size, three date and time fields, then the name:
// the rest of the line after the one blank that ends the time or year, blanks at either end
// included. DOS form: date, time, "<DIR>" or the size, then the name: after the one blank that
// ends a size, after the run of blanks that follows "<DIR>". Sizes are 64-bit. The entries "."
// and ".." and names of blanks only are never read as entries.
#include <cstdint>
#include <string>
#include <vector>

// A UNIX list line whose type is "d" or "-" and whose size is a decimal number. The task
// number is not used.
bool ParseUnixListLine(int32_t taskNo, const std::string& line, std::string& name, std::string& group,
                       std::string& permissions, std::string& dateText, std::string& size);
// A DOS list line of four parts whose first one is a date ("MM-DD-YY", "MM-DD-YYYY" or
// "YYYY-MM-DD"; "/" also separates). The task number is not used.
bool ParseDosListLine(int32_t taskNo, const std::string& line, std::string& name, std::string& date,
                      std::string& sizeOrDir);
// The size of a list line of either form; 0 when it cannot be read.
int64_t GetFtpListingSize(const std::string& line);

// A date field of a DOS line.
bool IsListingDate(const std::string& field);
// A non-negative decimal number that fits 64 bits.
bool ListingSizeValue(const std::string& text, int64_t& value);
// True for a name that may become part of an address and a local path: not empty, not blanks
// only, not "." or "..", no control byte (a line break inside would end an FTP command early).
bool IsSafeListingName(const std::string& name);

// A listed name as a step of its child's address: "%", "?", "&" and ";" escaped, so that the
// path decodes back to the name (UnescapeFtpPath) and no reader of an address takes any of them
// for a query, a parameter or an argument (the name rules read an FTP path whole, as the same
// file typed); blanks at either end as "%20", so that no trim of the address drops them.
std::string FtpListingNameStep(const std::string& name);

// The lines of a listing file: line ends (LF or CRLF) removed, blank lines and the "total N"
// line of ls dropped. Empty when the file cannot be read; at most maxLines lines.
std::vector<std::string> ReadListingLines(const std::string& path, size_t maxLines = 100000);

// A 64-bit print of a listing's lines (FNV-1a over the lines, each ended by LF): two listings
// with the same lines have the same print. 0 for no lines.
uint64_t FtpListingPrint(const std::vector<std::string>& lines);

struct TFtpListingEntry {
  std::string Name;
  bool IsFolder = false;
  std::string SizeText;  // the size field ("0" for a DOS folder)
};

struct TFtpListingResult {
  bool IsFolder = false;                 // the listed address is a folder
  std::vector<TFtpListingEntry> Entries;  // its entries, in listing order (folders only)
  int64_t FileSize = 0;                  // a file's size from its line, 0 when not read
};

// What the listing of an address makes of it. url is the listed address; isFolder is the task's
// flag before the listing.
TFtpListingResult ClassifyFtpListing(const std::vector<std::string>& lines, const std::string& url,
                                     bool isFolder);
