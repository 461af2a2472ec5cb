/*
 * Reads the quoted includes of a source tree and reports, as lines of text, those that break the
 * folder order. ReadIncludes turns the files into edges; CheckLayers cuts each edge down to its
 * two folders, ranks them through LayerOfFolder and gathers the placed pairs into a graph that it
 * walks for cycles. CheckTaskOpenings works apart from the edges: it reads the files itself and
 * compares text counts with a list. The tables are built on first use and not changed afterwards,
 * so the checks keep no state between calls.
 */
#include "include_layers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace sqlayers {

// A layer's number is its position here, so moving an entry changes what may include what:
// "platform" is 0, "app/shell" 9 and "app/gui" 13.
const std::vector<Layer>& LayerOrder() {
  static const std::vector<Layer> order = {
      {"platform", {"platform"}},
      {"maker's libraries", {"makerlibs/*"}},
      {"view interfaces", {"view"}},
      {"task model", {"tasks"}},
      {"station model", {"stations"}},
      {"actions", {"actions"}},
      {"engine", {"engine"}},
      {"stream drivers", {"stream/*"}},
      {"converter", {"convert"}},
      {"window shell", {"app/shell"}},
      {"window features", {"app/*"}},
      {"shell windows", {"app/shell/gui"}},
      {"feature windows", {"app/*/gui"}},
      {"main window", {"app/gui"}},
  };
  return order;
}

const std::vector<std::string>& WindowsOnTheCore() {
  // While this is empty, the default check lets no window folder include a core header.
  static const std::vector<std::string> folders = {};
  return folders;
}

const TaskOpeningsLeft& HandWrittenTaskOpeningsLeft() {
  static const TaskOpeningsLeft left = {
      {},
      {},
  };
  return left;
}

namespace {

// A pattern names a folder part by part; "*" stands for any one part.
bool FolderMatches(const std::string& folder, const std::string& pattern) {
  size_t f = 0, p = 0;
  while (true) {
    const size_t fe = std::min(folder.find('/', f), folder.size());
    const size_t pe = std::min(pattern.find('/', p), pattern.size());
    const std::string part = pattern.substr(p, pe - p);
    if (part != "*" && folder.compare(f, fe - f, part) != 0) return false;
    if (part == "*" && fe == f) return false;
    const bool folderEnds = fe == folder.size(), patternEnds = pe == pattern.size();
    if (folderEnds || patternEnds) return folderEnds && patternEnds;
    f = fe + 1;
    p = pe + 1;
  }
}

// A file directly under the root gives "", which no layer holds.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The feature a window-side folder belongs to ("tasks" for app/tasks/gui); "" for the shell,
// the main window and the core.
std::string FeatureOf(const std::string& folder) {
  // For "app/tasks/gui" the next slash is at 9, so 9 - 4 = 5 characters give "tasks". With no
  // further slash the length is huge and substr stops at the end of the name.
  if (folder.compare(0, 4, "app/") != 0) return {};
  const std::string part = folder.substr(4, folder.find('/', 4) - 4);
  return part == "shell" || part == "gui" ? std::string() : part;
}

bool IsWindowFolder(const std::string& folder) {
  return folder.starts_with("app/") && (folder == "app/gui" || folder.ends_with("/gui"));
}

}  // namespace

// The test for 0 and above keeps out folders without a layer, whose -1 would otherwise pass as
// lower than the shell.
bool IsCoreFolder(const std::string& folder) {
  const int layer = LayerOfFolder(folder);
  return layer >= 0 && layer < LayerOfFolder("app/shell") && folder != "view";
}

int LayerOfFolder(const std::string& folder) {
  const std::vector<Layer>& order = LayerOrder();
  // A folder named as it stands wins over a pattern: "app/shell" is not one of "app/*".
  for (size_t i = 0; i < order.size(); ++i)
    for (const std::string& p : order[i].Folders)
      if (p == folder) return static_cast<int>(i);
  for (size_t i = 0; i < order.size(); ++i)
    for (const std::string& p : order[i].Folders)
      if (FolderMatches(folder, p)) return static_cast<int>(i);
  return -1;
}

std::vector<IncludeEdge> ReadIncludes(const std::string& root) {
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<IncludeEdge> edges;
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".h" || ext == ".cpp") files.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting keeps the edges, and so the fault lists, the
  // same from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string rel = fs::relative(p, root).generic_string();
    std::ifstream in(p);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::smatch m;
      // Most lines hold no include: the regular expression is slow enough to be spared them.
      if (line.find("include") == std::string::npos || !std::regex_search(line, m, include_line)) continue;
      std::string target = m[1].str();
      // A bare "b.h" in tasks/a.cpp becomes "tasks/b.h". A target that has a slash is taken as
      // relative to the root already.
      if (target.find('/') == std::string::npos) {
        const std::string dir = FolderOf(rel);
        target = dir.empty() ? target : dir + "/" + target;
      }
      edges.push_back({rel, n, target});
    }
  }
  return edges;
}

std::vector<std::string> CheckTaskOpenings(const std::string& root, const TaskOpeningsLeft& left) {
  std::vector<std::string> faults;
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // A working copy of the list: each entry is erased when its file is met, so what remains at the
  // end names files that were not found.
  std::map<std::string, int> listed(left.Files.begin(), left.Files.end());
  for (const fs::path& p : files) {
    const std::string rel = fs::relative(p, root).generic_string();
    const std::string folder = FolderOf(rel);
    // The added slash keeps the match to whole folder names: "tasks" covers "tasks/x" but not
    // "tasks2".
    const auto within = [&](const std::string& f) { return folder == f || folder.rfind(f + "/", 0) == 0; };
    // Skipped files never reach the erase below, so a file listed by itself under a listed folder
    // would be reported as gone.
    if (within("tasks") || std::any_of(left.Folders.begin(), left.Folders.end(), within)) continue;
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    // This is a plain text count, so comments and strings count too. The character before must not
    // belong to an identifier, which leaves out a longer name ending in TaskAt; TaskAtLocked( does
    // not contain the searched text at all.
    for (size_t at = text.find("TaskAt("); at != std::string::npos; at = text.find("TaskAt(", at + 1)) {
      const char before = at == 0 ? ' ' : text[at - 1];
      if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_') ++count;
    }
    const auto it = listed.find(rel);
    const int allowed = it == listed.end() ? 0 : it->second;
    if (it != listed.end()) listed.erase(it);
    // Too few is a fault as well as too many, which forces the list down with the code. With 2
    // allowed, 3 found reports 1 new look-up, and 1 found asks for the list to be lowered.
    if (count > allowed)
      faults.push_back(rel + ": " + std::to_string(count - allowed) +
                       " new TaskAt( look-up(s); use WithTask, SnapshotTask or TaskAtLocked");
    else if (count < allowed)
      faults.push_back(rel + ": " + std::to_string(count) + " TaskAt( left, the list says " + std::to_string(allowed));
  }
  for (const auto& [rel, allowed] : listed) faults.push_back(rel + ": on the list but gone");
  return faults;
}

std::vector<std::string> CheckLayers(const std::vector<IncludeEdge>& edges, const std::vector<std::string>& onTheCore) {
  const std::vector<Layer>& order = LayerOrder();
  std::vector<std::string> faults;
  // Remembers the folders already reported, so one without a layer gives one fault however many
  // edges touch it.
  std::set<std::string> unplaced;
  std::map<std::string, std::set<std::string>> graph;
  for (const IncludeEdge& e : edges) {
    const std::string from = FolderOf(e.File);
    const std::string to = FolderOf(e.Target);
    const int lf = LayerOfFolder(from);
    const int lt = LayerOfFolder(to);
    if (lf < 0 && unplaced.insert(from).second) faults.push_back("folder " + from + "/ is on no layer");
    if (lt < 0 && unplaced.insert(to).second) faults.push_back("folder " + to + "/ is on no layer");
    // Without two valid layers there is no order to check, and -1 must not index the table below.
    // Such edges stay out of the cycle graph too.
    if (lf < 0 || lt < 0) continue;
    if (lt > lf)
      faults.push_back(e.File + ":" + std::to_string(e.Line) + ": " + order[static_cast<size_t>(lf)].Name +
                       " includes " + e.Target + " of the higher layer " + order[static_cast<size_t>(lt)].Name);
    // One feature reaches another only through app/shell/.
    const std::string ff = FeatureOf(from), ft = FeatureOf(to);
    if (!ff.empty() && !ft.empty() && ff != ft)
      faults.push_back(e.File + ":" + std::to_string(e.Line) + ": feature " + ff + " includes " + e.Target +
                       " of the feature " + ft);
    // Windows reach the core only through app/ headers and view/.
    if (IsWindowFolder(from) && IsCoreFolder(to) &&
        std::find(onTheCore.begin(), onTheCore.end(), from) == onTheCore.end())
      faults.push_back(e.File + ":" + std::to_string(e.Line) + ": window includes the core header " + e.Target);
    // Includes inside one folder are left out, or each such folder would count as a cycle of its
    // own.
    if (from != to) graph[from].insert(to);
  }
  // Cycles between folders: a depth-first walk that meets a folder still on its path.
  std::map<std::string, int> mark;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    mark[f] = 1;
    path.push_back(f);
    // Looking up a folder that includes no other adds an empty entry to the graph. That is
    // harmless to this loop, since inserting into a std::map leaves its iterators and references
    // valid.
    for (const std::string& next : graph[f]) {
      if (mark[next] == 1) {
        std::string text = "include cycle between folders:";
        // The cycle is the path from the earlier meeting onwards. With a, b, c on the path and c
        // including b, the text reads "b/ -> c/ -> b/" and leaves a out.
        auto it = std::find(path.begin(), path.end(), next);
        for (; it != path.end(); ++it) text += " " + *it + "/ ->";
        faults.push_back(text + " " + next + "/");
      } else if (mark[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    // A finished folder is not walked again, so the walk ends and each edge is looked at once.
    mark[f] = 2;
  };
  // The starting folders are copied first because visit can add entries to the graph.
  std::vector<std::string> folders;
  for (const auto& [f, targets] : graph) folders.push_back(f);
  for (const std::string& f : folders)
    if (mark[f] == 0) visit(f);
  return faults;
}

}  // namespace sqlayers
