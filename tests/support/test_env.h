#pragma once
#include <string>
#include <vector>

namespace sqtest {

// Points HOME and the XDG folders at a fresh temporary folder for the rest of the process,
// and removes it at exit; installs recording fakes of the power-off and shell services.
// Every test program calls this before anything else.
void InstallTestHome();

// The temporary home made by InstallTestHome (empty before).
const std::string& TestHome();

// A new empty folder under the test home.
std::string MakeTempDir(const std::string& tag = "t");

// A tmpfs of the given size ("40k", "10m") mounted on a new folder under the test home, which
// fills up as a full disk does; unmounted when the object goes. Dir() is empty when it could not
// be mounted (that needs root).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};
// A new folder under the test home holding a copy of file under name (a program folder with a
// library in it); ends with "/".
std::string MakeTempDirWith(const std::string& file, const std::string& name);

// True when running under CI (CI=true): missing peers then fail instead of skipping.
bool InCi();

void WriteFile(const std::string& path, const std::string& bytes);
// True when anything (file, folder) stands at the path.
bool Exists(const std::string& path);
// The regular files in the folder and below it (none when it does not exist).
std::vector<std::string> FilesUnder(const std::string& dir);
std::string ReadFile(const std::string& path);

// Runs argv[0] (found on PATH) with no shell, stdin and stdout from/to the files given
// (empty: /dev/null and inherited), with this process's environment and the "NAME=value"
// entries of env added. Its exit code, or -1 when it did not run or died.
int RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path = "",
               const std::string& stdout_path = "", const std::vector<std::string>& env = {});
// RunProcess, but an ffmpeg encode from generated sources only is made once per build folder:
// later calls with the same arguments get a copy of the first clip.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_path = "",
               const std::string& stdout_path = "");

// What ffmpeg prints at warning level and above while it reads the whole file: decoding it, or
// with copy copying its packets (packet times that do not go forward, ...); empty when it says
// nothing. A failed run adds "ffmpeg failed: <code>".
std::string FfmpegWarnings(const std::string& path, bool copy = false);

}  // namespace sqtest

namespace sqtest {

// A German locale (decimal ","): the system's de_DE.UTF-8 (the install step generates it),
// else one built under the test home with localedef (LOCPATH then points at it). Returns its
// name for setlocale; empty when there is none.
std::string MakeCommaDecimalLocale();

}  // namespace sqtest

// A part of the system a GoogleTest test needs (a locale, a tool): when it is missing the test
// fails under CI and is skipped elsewhere, as a missing peer is.
#define SQ_REQUIRE_SYSTEM_PART(ok, what)                                        \
  if (!(ok)) {                                                                  \
    if (::sqtest::InCi()) FAIL() << "system part missing in CI: " << (what);    \
    GTEST_SKIP() << "system part missing: " << (what);                          \
  }

// A SmallDisk named disk for the rest of the test: without root, or when the tmpfs cannot be
// mounted, the test fails under CI and is skipped elsewhere.
#define SQ_REQUIRE_SMALL_DISK(disk, size)                                           \
  SQ_REQUIRE_SYSTEM_PART(geteuid() == 0, "root, to mount a tmpfs");                 \
  const ::sqtest::SmallDisk disk(size);                                             \
  if (disk.Dir().empty()) {                                                         \
    if (::sqtest::InCi()) FAIL() << "cannot mount a tmpfs";                         \
    GTEST_SKIP() << "cannot mount a tmpfs here";                                    \
  }
