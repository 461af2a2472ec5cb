#pragma once
// Metalink documents (version 3 and RFC 5854): the files they describe with their download
// addresses. Pure reading, bounded: at most MetalinkMaxBytes of document, MetalinkMaxFiles
// files and MetalinkMaxUrls addresses per file. Entity declarations are refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t MetalinkMaxBytes = 4 * 1024 * 1024;
inline constexpr size_t MetalinkMaxFiles = 10000;
inline constexpr size_t MetalinkMaxUrls = 1000;

struct TMetalinkFile {
  std::string Name;               // safe base name of the file's "name" attribute; "" when none
  std::vector<std::string> Urls;  // the "url" texts of the file, in document order
};

// The files of a metalink document; empty for text that is not a well-formed metalink document.
// Element names are compared without case and without a namespace prefix.
std::vector<TMetalinkFile> ParseMetalink(std::string_view text);

// ReadMetalinkFile: the document at the task's LocalPath (nothing for a task number outside the
// table, a missing or oversized file, or a document that is not metalink).
std::vector<TMetalinkFile> ReadMetalinkFile(int32_t taskNo);
