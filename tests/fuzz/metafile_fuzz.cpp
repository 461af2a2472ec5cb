/*
 * Writes the input after its first byte to one scratch file and runs the metafile readers and the
 * line scan over it, checking no result. They share that file, so ReadVideoPage, which deletes it,
 * must come last.
 */
#include <unistd.h>

#include "engine/metafile_readers.h"
#include "engine/metafile_scan.h"
#include "fuzz_file.h"

// The first byte picks the file name and source address, so every rule group is reached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Indexed by the low four bits modulo 9, so 9 to 15 wrap: 0x0A gives "a.asp".
  static const char* const kNames[] = {"a.asx", "a.asp", "a.m3u", "a.pls", "a.rp", "a.ram",
                                       "a.smil", "a.txt", "noext"};
  // Bits 4 and 5 choose; 0x90 gives 9 % 4 = 1, "nohost", while its top bit separately sets the
  // content type.
  static const char* const kSources[] = {"http://h:1/d/a", "nohost", "http://www.radio.example/iplayer/episode/x",
                                         "http://www.radio.example/radio/x"};
  static const std::string path = FuzzScratchPath("meta");
  if (size == 0) return 0;
  uint8_t pick = data[0];
  FuzzWriteFile(path, data + 1, size - 1);
  std::string source = kSources[(pick >> 4) % 4];
  ReadAsxRefs(path, source);
  ReadStationList(path);
  IsPlsFile(path);
  IsShoutcastAdminPage(path);
  MetafileScanInput in;
  in.LocalPath = path;
  in.SourceURL = source;
  in.FileName = kNames[(pick & 0x0F) % 9];
  in.ContentType = (pick & 0x80) ? "video/x-ms-asf" : "text/html";
  ScanMetafileLines(in);
  ReadVideoPage(path, "http://video.example/watch?v=1");  // deletes the file
  unlink(path.c_str());
  return 0;
}
