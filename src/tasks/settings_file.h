#pragma once
// The settings file "qk.ini": its writers and the value forms they use. Nothing reads it back;
// it records the settings as they were last chosen.
#include <cstdint>
#include <string>

inline constexpr const char* SettingsFileName = "qk.ini";

// How a writer opens the file: only when it exists already, or always (creating it).
enum class SettingsOpen { WhenExists, Always };

// One writer: opened once, then one key after another. When the file is not opened every write
// is skipped; the first refused write ends the writer (the later keys are skipped too).
class TSettingsWriter {
 public:
  explicit TSettingsWriter(SettingsOpen mode, const std::string& name = SettingsFileName);

  bool IsOpen() const { return open_; }
  bool Failed() const { return failed_; }
  // The key that was refused, empty while none was.
  const std::string& FailedKey() const { return failed_key_; }
  const std::string& FileName() const { return path_; }

  void Text(const std::string& section, const std::string& key, const std::string& value);
  void Flag(const std::string& section, const std::string& key, bool value);
  void Number(const std::string& section, const std::string& key, int32_t value);
  // Time of day as a fraction of a day: "hhmmss".
  void Time(const std::string& section, const std::string& key, double dayFraction);

 private:
  std::string path_;
  bool open_ = false;
  bool failed_ = false;
  std::string failed_key_;
};

// "hhmmss" of a time of day (fraction of a day; the date part is ignored).
std::string SettingsTimeText(double dayFraction);
// "hhmmss" back to a fraction of a day; false for any other text (an empty one too).
bool ParseSettingsTime(const std::string& text, double& dayFraction);

// Writes every key of the options dialog in the file's order (General, Proxy, Scheduler,
// Display, Default, Monitor, StreamMedia, Protocol, Podcast, SaveTo) from the option globals.
// MonitorFirefox only when firefoxChanged. No password is written: those keys get "".
void WriteOptionsSettings(TSettingsWriter& w, bool firefoxChanged);
