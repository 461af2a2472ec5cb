#pragma once
// Line scan of a downloaded metafile, playlist or page for the media addresses it names,
// by the file's extension and content type.
#include <string>
#include <vector>

struct MetafileScanInput {
  std::string LocalPath;
  std::string SourceURL;
  std::string RedirectURL;
  std::string FileName;
  std::string ContentType;
};

struct MetafileScanResult {
  bool Loaded = false;  // the file could be read
  // Addresses in the order found. Relative ones are joined to SourceURL up to its last "/".
  std::vector<std::string> FoundUrlList;
};

// A repeated address ends the scan, except in the SMIL source rules, which skip it.
MetafileScanResult ScanMetafileLines(const MetafileScanInput& in);
