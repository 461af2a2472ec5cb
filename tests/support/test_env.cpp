#include "test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "fake_services.h"

extern char** environ;

namespace sqtest {
namespace {
std::string g_home;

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
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_home = tmpl;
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_path,
               const std::string& stdout_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                   O_RDONLY, 0);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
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
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  return files;
}

}  // namespace sqtest

namespace sqtest {

std::string MakeCommaDecimalLocale() {
  static std::string made;
  if (!made.empty()) return made;
  const std::string name = "de_DE.UTF-8";
  const char* old = std::setlocale(LC_ALL, nullptr);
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
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  if (!ok) return {};
  made = name;
  return made;
}

}  // namespace sqtest
