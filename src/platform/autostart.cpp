#include "platform/autostart.h"

#include <cerrno>
#include <unistd.h>

#include "platform/file_util.h"
#include "platform/system_paths.h"

namespace Autostart {

std::string EntryFile(const std::string& name) {
  return SystemPaths::ConfigFolder() + "/autostart/" + name + ".desktop";
}

std::string ExecLine(const std::string& program) {
  // Inside a quoted argument ", `, $ and \ take a backslash; then the value as a whole is a
  // string value, whose own escape doubles every backslash. A literal % is written %%.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string EntryText(const std::string& name, const std::string& program) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + ExecLine(program) +
         "\nTerminal=false\n";
}

std::string ProgramFile() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Add(const std::string& name, const std::string& program) {
  if (program.empty() || program[0] != '/') return false;
  for (char c : program)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return AtomicWriteFile(EntryFile(name), EntryText(name, program), 0644);
}

bool Remove(const std::string& name) {
  return ::unlink(EntryFile(name).c_str()) == 0 || errno == ENOENT;
}

}  // namespace Autostart
