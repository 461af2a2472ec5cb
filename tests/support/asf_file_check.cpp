/*
 * Checks a finished ASF file in two passes: first its own sizes and counts, then what ffprobe
 * reads from it. Each offset rests on the one before: the header's size leads to the Data Object,
 * packet size and count lead to the end of the packets, and what follows is walked object by
 * object. A fault that leaves later offsets without meaning returns at once; the others are
 * gathered in one text and checking goes on.
 */
#include "asf_file_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "test_env.h"

namespace sqtest {
namespace {

const unsigned char kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const unsigned char kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Little-endian number of up to 8 bytes, built from the highest byte down: 32 00 (hex) gives 0x32
// = 50. The caller makes sure that at + bytes lies inside s.
uint64_t Le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(k)]);
  return v;
}

}  // namespace

std::string AsfFileProblems(const std::string& ffprobe, const std::string& path) {
  std::ostringstream bad;
  const std::string f = ReadFile(path);
  // 30 bytes for the Header Object's head and 50 for the Data Object's, so the size at 16 can be
  // read.
  if (f.size() < 30 + 50) return "no header\n";
  const uint64_t headerObject = Le(f, 16, 8);
  // The first test keeps + 50 in the second from wrapping round on a huge size.
  if (headerObject > f.size() || headerObject + 50 > f.size()) return "header larger than the file\n";
  const size_t dataAt = static_cast<size_t>(headerObject);
  if (std::memcmp(f.data() + dataAt, kDataObject, 16) != 0) return "no Data Object behind the header\n";
  size_t props = std::string::npos;
  // Leaving 104 bytes before the Data Object keeps each read from props, the last ending at props
  // + 100, inside the header.
  for (size_t at = 30; at + 104 <= dataAt; ++at)
    if (std::memcmp(f.data() + at, kFileProps, 16) == 0) {
      props = at;
      break;
    }
  if (props == std::string::npos) return "no File Properties Object\n";
  const uint64_t ps = Le(f, props + 92, 4);
  if (ps < 24 || ps != Le(f, props + 96, 4)) return "packet sizes differ\n";
  const uint64_t dataSize = Le(f, dataAt + 16, 8);
  const uint64_t dataCount = Le(f, dataAt + 40, 8);
  const uint64_t propsCount = Le(f, props + 56, 8);
  if (dataCount != propsCount) bad << "packet counts: File Properties " << propsCount << ", Data " << dataCount << "\n";
  if (dataSize != 50 + dataCount * ps) bad << "Data Object size " << dataSize << " for " << dataCount << " packets\n";
  const size_t dataEnd = dataAt + 50 + static_cast<size_t>(dataCount * ps);
  if (dataEnd > f.size()) return bad.str() + "packets announced beyond the file's end\n";
  // Behind the packets only whole objects (the index).
  for (size_t at = dataEnd; at < f.size();) {
    // Fewer than 24 bytes left count as size 0 and are reported; a size of at least 24 also makes
    // the walk advance.
    const uint64_t size = at + 24 <= f.size() ? Le(f, at + 16, 8) : 0;
    if (size < 24 || size > f.size() - at) {
      bad << "bytes behind the packets that are no object at " << at << "\n";
      break;
    }
    at += static_cast<size_t>(size);
  }
  if (Le(f, props + 40, 8) != f.size()) bad << "File Size " << Le(f, props + 40, 8) << " for " << f.size() << "\n";
  int zero = 0;
  for (uint64_t k = 0; k < dataCount; ++k) {
    const char* p = f.data() + dataAt + 50 + k * ps;
    if (std::all_of(p, p + ps, [](char c) { return c == 0; })) zero += 1;
  }
  if (zero > 0) bad << zero << " zero packet slots\n";

  // ffprobe reads every packet without a message; the header's duration is the packets' span.
  const std::string out = MakeTempDir("asfcheck") + "/out.txt";
  // The program and the path travel as $0 and $1, so the shell never parses them; 2>&1 puts error
  // messages among the lines read below.
  const int rc = RunProgram({"sh", "-c", "exec \"$0\" -v error -show_entries packet=pts_time,duration_time -of csv=p=0 \"file:$1\" 2>&1",
                             ffprobe, path},
                            "", out);
  if (rc != 0) bad << "ffprobe failed: " << rc << "\n";
  std::istringstream in(ReadFile(out));
  std::string line;
  double end = 0;
  int packets = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    char* rest = nullptr;
    const double pts = std::strtod(line.c_str(), &rest);
    // A packet line looks like "1.5,0.04"; anything without a number and a comma in front is taken
    // as a message.
    if (rest == line.c_str() || *rest != ',') {
      bad << "ffprobe: " << line << "\n";
      continue;
    }
    packets += 1;
    end = std::max(end, pts + std::atof(rest + 1));
  }
  if (packets == 0) bad << "ffprobe reads no packet\n";
  // Play duration counts 100 ns units and includes the preroll, given in ms: 130000000 and 3000
  // make 13 - 3 = 10 s.
  const double play = static_cast<double>(Le(f, props + 64, 8)) / 1e7 - static_cast<double>(Le(f, props + 80, 8)) / 1e3;
  if (play > end + 1.0 || play < end - 1.0) bad << "play duration " << play << " s for packets up to " << end << " s\n";
  return bad.str();
}

}  // namespace sqtest
