/*
 * Gives a test process a private home folder and the helpers that work in it: temporary folders,
 * small file reads and writes, child processes, a tmpfs and a locale. MakeTempDir installs the
 * home on first use, so the helpers built on it work in any order, and the home's path is shared
 * by them until an exit handler removes the tree. Programs go through RunProgram, which may answer
 * an ffmpeg call from a clip cache that outlives the home and otherwise hands over to RunProcess,
 * which spawns and waits.
 */
#include "test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "fake_services.h"
#include "platform/byte_digest.h"

extern char** environ;

namespace sqtest {
namespace {
// Also the mark that the home is installed: empty means not yet.
std::string g_home;

// Setting SQ_KEEP_TEST_HOME to any value, even an empty one, keeps the folder for inspection. The
// error_code overload keeps a failed removal from throwing inside an exit handler.
void RemoveHome() {
  if (!g_home.empty() && std::getenv("SQ_KEEP_TEST_HOME") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  }
}
}  // namespace

void InstallTestHome() {
  if (!g_home.empty()) return;
  std::string tmpl = (std::filesystem::temp_directory_path() / "sq-test-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_home = tmpl;
  // Suffixes appended to the home's path; HOME has an empty one and is the folder itself.
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", ""},
      {"XDG_CONFIG_HOME", "/.config"},
      {"XDG_DATA_HOME", "/.local/share"},
      {"XDG_CACHE_HOME", "/.cache"},
      {"XDG_STATE_HOME", "/.local/state"},
      {"XDG_RUNTIME_DIR", "/.run"},
      {"XDG_DOCUMENTS_DIR", "/Documents"},
  };
  for (const auto& [var, sub] : dirs) {
    std::string path = g_home + sub;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv(var, path.c_str(), 1);
  }
  // GStreamer peers share one plugin registry instead of scanning every plugin in each new home.
  std::filesystem::create_directories(SQ_TEST_CACHE);
  // The last argument 0 keeps a GST_REGISTRY that the caller's environment already sets, unlike
  // the variables above, which are overwritten.
  setenv("GST_REGISTRY", SQ_TEST_CACHE "/gst-registry.bin", 0);
  std::atexit(RemoveHome);
  InstallFakePowerOff();
  InstallFakeShell();
}

const std::string& TestHome() { return g_home; }

std::string MakeTempDir(const std::string& tag) {
  InstallTestHome();
  std::string tmpl = g_home + "/" + tag + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// dir_ is set only once the mount has succeeded, so an empty dir_ also tells the destructor that
// there is nothing to unmount.
SmallDisk::SmallDisk(const std::string& size) {
  const std::string dir = MakeTempDir("tmpfs");
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) dir_ = dir;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree at once, even while a file on it is still open; a
  // plain unmount would fail as busy.
  if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string MakeTempDirWith(const std::string& file, const std::string& name) {
  const std::string dir = MakeTempDir("app") + "/";
  std::filesystem::copy_file(file, dir + name);
  return dir;
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// ffmpeg encodes made from generated sources only ("-f lavfi" before every input, none paced
// by "-re") give the same clip for the same arguments. The tests make the same few clips
// hundreds of times, so the first encode of each is kept under SQ_TEST_CACHE and copied out
// again. Returns the cache file for such a call, else "".
std::string CachedClipPath(const std::vector<std::string>& argv) {
  if (argv.size() < 5 || std::filesystem::path(argv[0]).filename() != "ffmpeg") return "";
  const std::string& out = argv.back();
  // Only an output that is a plain file can be copied back later; an option, standard output, a
  // URL or a pipe cannot.
  if (out.empty() || out[0] == '-' || out.find("://") != std::string::npos || out.rfind("pipe:", 0) == 0)
    return "";
  bool input = false;
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-re") return "";
    if (argv[i] != "-i") continue;
    // For {"ffmpeg", "-f", "lavfi", "-i", "testsrc", "a.mp4"} the "-i" is at 3, with "-f" at 1 and
    // "lavfi" at 2, so it passes. The i < 3 test keeps i - 2 from reaching the program name or
    // going below zero. One input of another kind rules out the whole call, as its content could
    // change under the same arguments.
    if (i < 3 || argv[i - 2] != "-f" || argv[i - 1] != "lavfi") return "";
    input = true;
  }
  if (!input) return "";
  // Named by the arguments between the program and the output.
  uint64_t h = sqtext::kDigestStart;
  // The zero byte after each argument marks where it ends, so "ab", "c" and "a", "bc" do not
  // digest the same bytes.
  for (size_t i = 1; i + 1 < argv.size(); ++i) h = sqtext::DigestAdd(sqtext::DigestAdd(h, argv[i]), uint8_t(0));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  // The output's extension chooses the format when no "-f" does.
  return std::string(SQ_TEST_CACHE) + "/clips/" + name + std::filesystem::path(out).extension().string();
}

// ffmpeg takes "file:/tmp/a.mp4" as an output, but the filesystem calls need "/tmp/a.mp4".
std::string FileOutput(const std::string& out) { return out.rfind("file:", 0) == 0 ? out.substr(5) : out; }

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_path,
               const std::string& stdout_path) {
  const std::string cached = CachedClipPath(argv);
  std::error_code ec;
  if (!cached.empty() && std::filesystem::is_regular_file(cached, ec)) {
    std::filesystem::copy_file(cached, FileOutput(argv.back()), std::filesystem::copy_options::overwrite_existing,
                               ec);
    // A failed copy is not an error for the caller: control falls through to a real run.
    if (!ec) {
      // Creates or empties the stdout file, as the real run would have done on opening it.
      if (!stdout_path.empty()) std::ofstream(stdout_path, std::ios::trunc);
      return 0;
    }
  }
  const int rc = RunProcess(argv, stdin_path, stdout_path);
  if (rc == 0 && !cached.empty()) {
    // Kept under a name of this process's own, then renamed: a test never sees half a clip.
    static std::atomic<int> serial{0};
    // The process id separates test programs running side by side, the serial number the calls
    // within one. The part lies next to its target, so the rename stays on one filesystem and
    // replaces the name in one step.
    const std::string part = cached + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    std::filesystem::create_directories(std::filesystem::path(cached).parent_path(), ec);
    if (std::filesystem::copy_file(FileOutput(argv.back()), part, ec) && !ec)
      std::filesystem::rename(part, cached, ec);
    // Trouble with the cache only costs a later encode; the result of this run is returned
    // regardless.
    if (ec) std::filesystem::remove(part, ec);
  }
  return rc;
}

int RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path,
               const std::string& stdout_path, const std::vector<std::string>& env) {
  std::vector<char*> args;
  // The spawn call wants char* arrays; these pointers borrow the strings of argv and env, which
  // outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                   O_RDONLY, 0);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so any non-zero value means that no child needs
  // waiting for.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // A signal handled by this process can interrupt the wait; giving up then would leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // With ec, a missing folder or a failed step ends the walk instead of throwing, and the files
  // found so far are returned.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  return files;
}

std::string FfmpegWarnings(const std::string& path, bool copy) {
  const std::string said = MakeTempDir("ffmpeg-warnings") + "/said.txt";
  const std::string copying = copy ? "-c copy " : "";
  // The paths arrive as $1 and $2, so blanks or quotes in them need no escaping; the extra "sh" in
  // the call fills $0. The shell is there for the redirection of standard error, which RunProcess
  // does not offer, and exec makes ffmpeg's exit code the one returned.
  const std::string script = "exec ffmpeg -nostdin -v warning -i \"file:$1\" " + copying + "-f null - 2>\"$2\"";
  const int rc = RunProcess({"sh", "-c", script, "sh", path, said});
  std::string text = ReadFile(said);
  if (rc != 0) text += "ffmpeg failed: " + std::to_string(rc) + "\n";
  return text;
}

}  // namespace sqtest

namespace sqtest {

// Only a success is remembered; after a failure the next call tries again. The process's own
// locale is put back on each path, so callers must still call setlocale with the name returned.
std::string MakeCommaDecimalLocale() {
  static std::string made;
  if (!made.empty()) return made;
  const std::string name = "de_DE.UTF-8";
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale may overwrite the string it returned.
  const std::string saved = old != nullptr ? old : "C";
  // The one the install step generates.
  if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
    std::setlocale(LC_ALL, saved.c_str());
    made = name;
    return made;
  }
  const std::string dir = MakeTempDir("locales");
  // localedef reports warnings of the source files with a non-zero code; what counts is
  // whether the locale then loads.
  RunProgram({"localedef", "-c", "-i", "de_DE", "-f", "UTF-8", dir + "/" + name}, "",
             dir + "/localedef.log");
  // Must come before the next setlocale, which searches this folder for the name. It stays set so
  // that callers can load the locale too.
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  if (!ok) return {};
  made = name;
  return made;
}

}  // namespace sqtest
