#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/metafile_readers.h"
#include "fuzz_file.h"
#include "platform/ascii_text.h"

namespace {

// The text holds the address after "http://" in any case.
bool WrittenInText(const std::string& text, const std::string& address) {
  const std::string rest = address.substr(7);
  for (size_t at = text.find(rest, 7); at != std::string::npos; at = text.find(rest, at + 1))
    if (sqtext::EqualNoCase(std::string_view(text).substr(at - 7, 7), "http://")) return true;
  return false;
}

}  // namespace

// The input is the text a stream address answered with: every address found is a piece of it
// that begins "http://" (its scheme in any case there, in lower case here) and holds no blank,
// quote or angle bracket, none twice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("answer");
  FuzzWriteFile(path, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> seen;
  for (const std::string& a : ReadTextAnswerAddresses(path)) {
    if (!sqtext::StartsWith(a, "http://")) std::abort();
    if (!WrittenInText(text, a)) std::abort();
    for (char c : a)
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>') std::abort();
    if (!seen.insert(a).second) std::abort();
  }
  unlink(path.c_str());
  return 0;
}
