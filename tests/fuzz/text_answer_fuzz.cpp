#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "engine/metafile_readers.h"
#include "fuzz_file.h"
#include "platform/ascii_text.h"

// The input is the text a stream address answered with: every address found is a piece of it
// that begins "http://" (any case) and holds no blank, quote or angle bracket, none twice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("answer");
  FuzzWriteFile(path, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> seen;
  for (const std::string& a : ReadTextAnswerAddresses(path)) {
    if (!sqtext::StartsWithNoCase(a, "http://")) std::abort();
    if (text.find(a) == std::string::npos) std::abort();
    for (char c : a)
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>') std::abort();
    if (!seen.insert(a).second) std::abort();
  }
  unlink(path.c_str());
  return 0;
}
