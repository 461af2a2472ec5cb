#include "include_layers.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace sqlayers {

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
      {"application", {"app"}},
      {"windows", {"*/gui", "dialogs"}},
  };
  return order;
}

namespace {

bool FolderMatches(const std::string& folder, const std::string& pattern) {
  if (pattern == "*/gui") {
    const std::string f = "/" + folder + "/";
    return f.find("/gui/") != std::string::npos;
  }
  if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, "/*") == 0) {
    const std::string base = pattern.substr(0, pattern.size() - 1);  // "stream/"
    return folder.compare(0, base.size(), base) == 0 && folder.size() > base.size();
  }
  return folder == pattern || folder.compare(0, pattern.size() + 1, pattern + "/") == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int LayerOfFolder(const std::string& folder) {
  const std::vector<Layer>& order = LayerOrder();
  // gui folders first: "app/gui" is a window folder, not part of app/.
  for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i)
    for (const std::string& p : order[static_cast<size_t>(i)].Folders)
      if (p == "*/gui" && FolderMatches(folder, p)) return i;
  for (size_t i = 0; i < order.size(); ++i)
    for (const std::string& p : order[i].Folders)
      if (p != "*/gui" && FolderMatches(folder, p)) return static_cast<int>(i);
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
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string rel = fs::relative(p, root).generic_string();
    std::ifstream in(p);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      std::string target = m[1].str();
      if (target.find('/') == std::string::npos) {
        const std::string dir = FolderOf(rel);
        target = dir.empty() ? target : dir + "/" + target;
      }
      edges.push_back({rel, n, target});
    }
  }
  return edges;
}

std::vector<std::string> CheckLayers(const std::vector<IncludeEdge>& edges) {
  const std::vector<Layer>& order = LayerOrder();
  std::vector<std::string> faults;
  std::set<std::string> unplaced;
  std::map<std::string, std::set<std::string>> graph;
  for (const IncludeEdge& e : edges) {
    const std::string from = FolderOf(e.File);
    const std::string to = FolderOf(e.Target);
    const int lf = LayerOfFolder(from);
    const int lt = LayerOfFolder(to);
    if (lf < 0 && unplaced.insert(from).second) faults.push_back("folder " + from + "/ is on no layer");
    if (lt < 0 && unplaced.insert(to).second) faults.push_back("folder " + to + "/ is on no layer");
    if (lf < 0 || lt < 0) continue;
    if (lt > lf)
      faults.push_back(e.File + ":" + std::to_string(e.Line) + ": " + order[static_cast<size_t>(lf)].Name +
                       " includes " + e.Target + " of the higher layer " + order[static_cast<size_t>(lt)].Name);
    if (from != to) graph[from].insert(to);
  }
  // Cycles between folders: a depth-first walk that meets a folder still on its path.
  std::map<std::string, int> mark;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    mark[f] = 1;
    path.push_back(f);
    for (const std::string& next : graph[f]) {
      if (mark[next] == 1) {
        std::string text = "include cycle between folders:";
        auto it = std::find(path.begin(), path.end(), next);
        for (; it != path.end(); ++it) text += " " + *it + "/ ->";
        faults.push_back(text + " " + next + "/");
      } else if (mark[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    mark[f] = 2;
  };
  std::vector<std::string> folders;
  for (const auto& [f, targets] : graph) folders.push_back(f);
  for (const std::string& f : folders)
    if (mark[f] == 0) visit(f);
  return faults;
}

}  // namespace sqlayers
