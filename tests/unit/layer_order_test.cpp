#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "include_layers.h"
#include "test_env.h"

using sqlayers::CheckLayers;
using sqlayers::CheckTaskOpenings;
using sqlayers::IncludeEdge;
using sqlayers::IsCoreFolder;
using sqlayers::LayerOfFolder;
using sqlayers::ReadIncludes;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Writes a file of a small source tree, making its folders.
void Plant(const std::string& root, const std::string& rel, const std::string& text) {
  const std::string path = root + "/" + rel;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqtest::WriteFile(path, text);
}

}  // namespace

TEST(LayerOrder, SourceTreeKeepsTheOrder) {
  const std::vector<IncludeEdge> edges = ReadIncludes(SQ_SOURCE_DIR);
  ASSERT_GT(edges.size(), 500u);  // the walk really read the tree
  const std::vector<std::string> faults = CheckLayers(edges);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST(LayerOrder, FoldersMapToTheirLayers) {
  struct Case {
    const char* folder;
    const char* below;  // a folder on a lower layer
  };
  const Case cases[] = {
      {"makerlibs/brenthaze", "platform"}, {"view", "makerlibs/brenthaze"},
      {"tasks", "view"},   {"stations", "tasks"},
      {"actions", "stations"},    {"engine", "actions"}, {"stream/wm", "engine"},
      {"convert", "stream/real"}, {"app/shell", "convert"}, {"app/tasks", "app/shell"},
      {"app/capture", "app/shell"}, {"app/shell/gui", "app/stations"},
      {"app/convert/gui", "app/shell/gui"}, {"app/gui", "app/tasks/gui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_GE(LayerOfFolder(c.folder), 0);
    EXPECT_LT(LayerOfFolder(c.below), LayerOfFolder(c.folder));
  }
  EXPECT_EQ(LayerOfFolder("stream"), -1);  // only its subfolders hold code
  EXPECT_EQ(LayerOfFolder("makerlibs"), -1);
  EXPECT_EQ(LayerOfFolder("misc"), -1);
  EXPECT_EQ(LayerOfFolder("apps"), -1);
  // Windows live on the window side only, and app/ itself holds no code.
  for (const char* folder : {"app", "dialogs", "tasks/gui", "stations/gui", "app/tasks/gui/more"})
    EXPECT_EQ(LayerOfFolder(folder), -1) << folder;
}

// The checker itself, on a small tree with planted faults.
TEST(LayerOrder, CheckerFindsAnUpwardInclude) {
  const std::string root = sqtest::MakeTempDir("layers");
  Plant(root, "platform/a.h", "#pragma once\n");
  Plant(root, "tasks/t.h", "#pragma once\n#include \"platform/a.h\"\n");
  Plant(root, "engine/e.cpp", "#include \"tasks/t.h\"\n#include \"e.h\"\n");
  Plant(root, "engine/e.h", "#pragma once\n");
  Plant(root, "app/shell/w.cpp", "#include \"app/shell/x.h\"\n#include \"engine/e.h\"\n");
  Plant(root, "app/shell/x.h", "#pragma once\n");
  EXPECT_TRUE(CheckLayers(ReadIncludes(root)).empty()) << Joined(CheckLayers(ReadIncludes(root)));

  // A task model file that reaches up into the engine.
  Plant(root, "tasks/t.cpp", "#include \"tasks/t.h\"\n\n  #  include \"engine/e.h\"\n");
  const std::vector<std::string> faults = CheckLayers(ReadIncludes(root));
  ASSERT_EQ(faults.size(), 2u) << Joined(faults);
  EXPECT_EQ(faults[0].rfind("tasks/t.cpp:3: ", 0), 0u) << faults[0];
  EXPECT_NE(faults[0].find("engine/e.h"), std::string::npos);
  EXPECT_NE(faults[1].find("include cycle"), std::string::npos) << faults[1];
}

TEST(LayerOrder, CheckerFindsACycleOnOneLayerAndAFolderWithoutLayer) {
  const std::string root = sqtest::MakeTempDir("layers");
  Plant(root, "stream/wm/a.h", "#include \"stream/real/b.h\"\n");
  Plant(root, "stream/real/b.h", "#pragma once\n");
  EXPECT_TRUE(CheckLayers(ReadIncludes(root)).empty());
  Plant(root, "stream/real/c.cpp", "#include \"stream/wm/a.h\"\n");
  std::vector<std::string> faults = CheckLayers(ReadIncludes(root));
  ASSERT_EQ(faults.size(), 1u) << Joined(faults);
  EXPECT_NE(faults[0].find("include cycle"), std::string::npos);
  EXPECT_NE(faults[0].find("stream/wm/"), std::string::npos);

  Plant(root, "misc/m.cpp", "#include \"stream/wm/a.h\"\n");
  faults = CheckLayers(ReadIncludes(root));
  ASSERT_EQ(faults.size(), 2u) << Joined(faults);
  EXPECT_EQ(faults[0], "folder misc/ is on no layer");
}

TEST(LayerOrder, CheckerFindsOneFeatureReachingAnother) {
  const std::string root = sqtest::MakeTempDir("layers");
  Plant(root, "app/shell/hooks.h", "#pragma once\n");
  Plant(root, "app/stations/page.h", "#pragma once\n#include \"app/shell/hooks.h\"\n");
  Plant(root, "app/stations/gui/win.cpp", "#include \"app/stations/page.h\"\n");
  Plant(root, "app/gui/main.cpp", "#include \"app/stations/gui/win.cpp\"\n");
  EXPECT_TRUE(CheckLayers(ReadIncludes(root)).empty()) << Joined(CheckLayers(ReadIncludes(root)));
  Plant(root, "app/tasks/gui/list.cpp", "#include \"app/shell/hooks.h\"\n#include \"app/stations/page.h\"\n");
  const std::vector<std::string> faults = CheckLayers(ReadIncludes(root));
  ASSERT_EQ(faults.size(), 1u) << Joined(faults);
  EXPECT_EQ(faults[0].rfind("app/tasks/gui/list.cpp:2: feature tasks", 0), 0u) << faults[0];
}

TEST(LayerOrder, CheckerFindsAWindowIncludingTheCore) {
  const std::string root = sqtest::MakeTempDir("layers");
  Plant(root, "platform/p.h", "#pragma once\n");
  Plant(root, "view/v.h", "#pragma once\n");
  Plant(root, "tasks/t.h", "#pragma once\n");
  Plant(root, "app/shell/texts.h", "#pragma once\n#include \"tasks/t.h\"\n");
  Plant(root, "app/stations/core.h", "#pragma once\n#include \"platform/p.h\"\n");
  Plant(root, "app/stations/gui/w.cpp",
        "#include \"app/shell/texts.h\"\n#include \"app/stations/core.h\"\n#include \"view/v.h\"\n");
  Plant(root, "app/gui/main.cpp", "#include \"tasks/t.h\"\n");
  const std::vector<std::string> mainLetOff = {"app/gui"};
  EXPECT_TRUE(CheckLayers(ReadIncludes(root), mainLetOff).empty())
      << Joined(CheckLayers(ReadIncludes(root), mainLetOff));

  Plant(root, "app/stations/gui/x.h", "#pragma once\n#include \"tasks/t.h\"\n");
  Plant(root, "app/shell/gui/y.cpp", "#include \"view/v.h\"\n#include \"platform/p.h\"\n");
  std::vector<std::string> faults = CheckLayers(ReadIncludes(root), mainLetOff);
  ASSERT_EQ(faults.size(), 2u) << Joined(faults);
  EXPECT_EQ(faults[0], "app/shell/gui/y.cpp:2: window includes the core header platform/p.h");
  EXPECT_EQ(faults[1], "app/stations/gui/x.h:2: window includes the core header tasks/t.h");

  // The main window is let off only while it is on the list.
  faults = CheckLayers(ReadIncludes(root), {"app/shell/gui", "app/stations/gui"});
  ASSERT_EQ(faults.size(), 1u) << Joined(faults);
  EXPECT_EQ(faults[0].rfind("app/gui/main.cpp:1: window", 0), 0u) << faults[0];
  // The source tree's own list lets no window off.
  EXPECT_EQ(CheckLayers(ReadIncludes(root)).size(), 3u) << Joined(CheckLayers(ReadIncludes(root)));

  for (const char* core :
       {"platform", "makerlibs/brenthaze", "tasks", "stations", "actions", "engine", "stream/wm", "convert"})
    EXPECT_TRUE(IsCoreFolder(core)) << core;
  for (const char* side : {"view", "app/shell", "app/tasks", "app/gui", "app/convert/gui", "misc"})
    EXPECT_FALSE(IsCoreFolder(side)) << side;
}

// A window folder leaves the list once it includes no core header.
TEST(LayerOrder, WindowsStillOnTheCoreReallyAre) {
  const std::vector<IncludeEdge> edges = ReadIncludes(SQ_SOURCE_DIR);
  for (const std::string& folder : sqlayers::WindowsOnTheCore()) {
    bool onCore = false;
    for (const IncludeEdge& e : edges) {
      const std::string from = e.File.substr(0, e.File.rfind('/'));
      const std::string to = e.Target.substr(0, e.Target.rfind('/'));
      onCore = onCore || (from == folder && IsCoreFolder(to));
    }
    EXPECT_TRUE(onCore) << folder << " includes no core header: take it off WindowsOnTheCore()";
  }
}

TEST(TaskOpenings, SourceTreeKeepsTheList) {
  const std::vector<std::string> faults = CheckTaskOpenings(SQ_SOURCE_DIR);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

TEST(TaskOpenings, CheckerFindsANewLookUpAndAStaleEntry) {
  const std::string root = sqtest::MakeTempDir("openings");
  Plant(root, "tasks/task_table.h", "inline DownTaskInfo* TaskAt(int32_t n);\n");
  Plant(root, "stream/wm/s.cpp", "DownTaskInfo* t = TaskAt(n);\n");
  Plant(root, "engine/a.cpp", "DownTaskInfo* t = TaskAt(n);\nif (TaskAt(m)) {}\n");
  Plant(root, "app/shell/b.cpp", "WithTask(n, f);\nDownTaskInfo* t = TaskAtLocked(n);\nMyTaskAt(n);\n");
  const sqlayers::TaskOpeningsLeft left = {{"stream/wm"}, {{"engine/a.cpp", 2}}};
  EXPECT_TRUE(CheckTaskOpenings(root, left).empty()) << Joined(CheckTaskOpenings(root, left));

  Plant(root, "app/shell/b.cpp", "WithTask(n, f);\nDownTaskInfo* t = TaskAt(n);\n");
  Plant(root, "engine/a.cpp", "DownTaskInfo* t = TaskAt(n);\n");
  const std::vector<std::string> faults = CheckTaskOpenings(root, {{"stream/wm"}, {{"engine/a.cpp", 2}, {"engine/gone.cpp", 1}}});
  ASSERT_EQ(faults.size(), 3u) << Joined(faults);
  EXPECT_EQ(faults[0].rfind("app/shell/b.cpp: 1 new TaskAt(", 0), 0u) << faults[0];
  EXPECT_EQ(faults[1], "engine/a.cpp: 1 TaskAt( left, the list says 2");
  EXPECT_EQ(faults[2], "engine/gone.cpp: on the list but gone");
}

namespace {

// The option globals named in tasks/options.h.
std::set<std::string> OptionGlobalNames() {
  std::string text = sqtest::ReadFile(std::string(SQ_SOURCE_DIR) + "/tasks/options.h");
  std::set<std::string> names;
  const std::regex decl(R"(extern\s+(?:std::atomic<[^>]*>|TOptionText)\s+([^;]+);)");
  for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
    const std::string list = (*it)[1];
    const std::regex word(R"([A-Za-z_]\w*)");
    for (std::sregex_iterator w(list.begin(), list.end(), word); w != std::sregex_iterator(); ++w)
      names.insert(w->str());
  }
  return names;
}

// The text without comments and string or character literals.
std::string CodeOnly(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? s.size() : e + 1;
      continue;
    } else if (s[i] == '"' || s[i] == '\'') {
      const char q = s[i];
      for (++i; i < s.size() && s[i] != q; ++i)
        if (s[i] == '\\') ++i;
      out += "\"\"";
      continue;
    }
    if (i < s.size()) out += s[i];
  }
  return out;
}

// Option globals a file reads: a name standing alone, not a member (after ".", "->" or a
// qualifying "X::") and not declared (after a type name).
std::set<std::string> GlobalsRead(const std::string& code, const std::set<std::string>& names) {
  std::set<std::string> found;
  const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string prev;  // the identifier before, when nothing but blanks stands between
  size_t prevEnd = 0;
  // Each identifier ([A-Za-z_]\w*) from left to right, as a regular expression search finds them.
  for (size_t at = 0; at < code.size();) {
    if (!std::isalpha(static_cast<unsigned char>(code[at])) && code[at] != '_') {
      ++at;
      continue;
    }
    size_t wordEnd = at + 1;
    while (wordEnd < code.size() && wordChar(code[wordEnd])) ++wordEnd;
    const std::string w = code.substr(at, wordEnd - at);
    size_t b = at;
    while (b > 0 && std::isspace(static_cast<unsigned char>(code[b - 1]))) --b;
    const char before = b > 0 ? code[b - 1] : ' ';
    const bool qualified = before == ':' && b > 2 && (std::isalnum(static_cast<unsigned char>(code[b - 3])) ||
                                                      code[b - 3] == '_' || code[b - 3] == '>');
    const bool afterType = b == prevEnd && !prev.empty() && prev != "return";
    if (names.count(w) && before != '.' && before != '>' && !qualified && !afterType) found.insert(w);
    prev = w;
    prevEnd = wordEnd;
    at = wordEnd;
  }
  return found;
}

}  // namespace

// Drivers and the engine read their options from the attempt's TRunOptions; the reads of option
// globals left in src/engine and src/stream are listed here. The list only shrinks: a read added
// elsewhere fails, and so does a listed one that is gone.
TEST(LayerOrder, OptionGlobalsReadOnlyWhereListed) {
  const std::map<std::string, std::set<std::string>> allowed = {
      // After the attempts: queued tasks start by the limit as it is now; a balloon turned off meanwhile stays off.
      {"engine/vosk_thread.cpp", {"MaxDownTaskQuan", "DisableBalloon"}},
      // The post-processing thread of RTMP recordings.
      {"engine/recorded_data_thread.cpp", {"DefaultDownToPath", "RtmpLibraryGuard"}},
      // Callers outside an attempt: the options as they are now.
      {"engine/ftp_download.cpp", {"FtpLoginEmail"}},
  };
  const std::set<std::string> names = OptionGlobalNames();
  ASSERT_GT(names.size(), 100u);
  ASSERT_TRUE(names.count("RetryWaitTime"));
  std::map<std::string, std::set<std::string>> seen;
  const std::filesystem::path root(SQ_SOURCE_DIR);
  for (const char* folder : {"engine", "stream"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::set<std::string> read = GlobalsRead(CodeOnly(sqtest::ReadFile(e.path().string())), names);
      if (!read.empty()) seen[rel] = read;
    }
  }
  std::vector<std::string> faults;
  for (const auto& [file, read] : seen) {
    const auto a = allowed.find(file);
    for (const std::string& n : read)
      if (a == allowed.end() || !a->second.count(n))
        faults.push_back(file + " reads " + n + ": take it from TRunOptions");
  }
  for (const auto& [file, list] : allowed) {
    const auto s = seen.find(file);
    for (const std::string& n : list)
      if (s == seen.end() || !s->second.count(n))
        faults.push_back(file + " no longer reads " + n + ": take it off the list");
  }
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The scan tells a read of an option global from a member or a declaration of the same name.
TEST(LayerOrder, OptionScanTellsReadsFromMembers) {
  const std::set<std::string> names = {"RetryWaitTime", "MaxReConnQuan", "StreamBandWidth", "FtpLoginEmail"};
  const std::string code = CodeOnly(
      "int32_t StreamBandWidth = 8;  // RetryWaitTime\n"
      "x = th_.RunOptions.RetryWaitTime + o->MaxReConnQuan + \"FtpLoginEmail\";\n"
      "return MaxReConnQuan > 1;\n");
  EXPECT_EQ(GlobalsRead(code, names), (std::set<std::string>{"MaxReConnQuan"}));
  EXPECT_EQ(GlobalsRead(CodeOnly("if (Field::RetryWaitTime > 1) Wait(::FtpLoginEmail, StreamBandWidth);"), names),
            (std::set<std::string>{"FtpLoginEmail", "StreamBandWidth"}));
}
