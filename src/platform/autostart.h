#pragma once
// The start-at-login entry: an XDG autostart file "<name>.desktop" in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart).
#include <string>

namespace Autostart {

// The file of an entry.
std::string EntryFile(const std::string& name);
// The Exec= value that starts program: the path quoted and escaped by the Desktop Entry rules.
std::string ExecLine(const std::string& program);
// The whole file's text.
std::string EntryText(const std::string& name, const std::string& program);
// The running program's own file (from /proc/self/exe); empty when unknown.
std::string ProgramFile();
// Writes the entry atomically (mode 0644). False when it cannot be written or the program
// path is not absolute.
bool Add(const std::string& name, const std::string& program);
// Deletes the entry when it exists; true when none is left.
bool Remove(const std::string& name);

}  // namespace Autostart
