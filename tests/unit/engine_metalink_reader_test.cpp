/*
 * Checks which file names and addresses ParseMetalink takes out of a metalink document, and that
 * it returns no files for one it refuses. Stored fixtures also go to the aria2c program, whose
 * listing Aria2Files turns into paths: for good documents both must agree on the number, order and
 * base names of the files, for bad ones aria2c must list nothing. Documents built in the code
 * cover odd roots, cut text and the address limit. The last test goes through a task record, where
 * ReadMetalinkFile finds the document by the task's LocalPath.
 */
#include <gtest/gtest.h>

#include <regex>

#include "actions/add_task.h"
#include "engine/metalink_reader.h"
#include "task_flow_fixture.h"
#include "test_env.h"

namespace {

const std::string kDir = std::string(SQ_FIXTURE_DIR) + "/metalink/";

std::vector<std::string> Names(const std::vector<TMetalinkFile>& files) {
  std::vector<std::string> out;
  for (const TMetalinkFile& f : files) out.push_back(f.Name);
  return out;
}

// The file paths aria2c lists for a metalink file; "refused: ..." when it reads none.
std::string Aria2Files(const std::string& file, std::vector<std::string>& paths) {
  const std::string out = sqtest::MakeTempDir("aria") + "/out.txt";
  int rc = sqtest::RunProgram({"aria2c", "--show-files", file}, "", out);
  // Other exit codes are not looked at: a refusal is told by the lack of file rows in the output.
  if (rc < 0) return "aria2c did not run";
  const std::string text = sqtest::ReadFile(out);
  // Takes "./notes.txt" from a row such as "  1|./notes.txt"; a row without a number before the
  // bar, as aria2c prints for a size, does not match.
  static const std::regex row(R"(^\s*\d+\|(.*)$)");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::smatch m;
    // The match holds iterators into this string, so it must be a named object that lives until
    // m[1] has been copied.
    const std::string line = text.substr(pos, end - pos);
    if (std::regex_match(line, m, row)) paths.push_back(m[1]);
    pos = end + 1;
  }
  return paths.empty() ? "refused: " + text : "";
}

// aria2c may list a folder before the name, so "./notes.txt" is cut to "notes.txt" before it is
// compared.
std::string BaseOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

TEST(EngineMetalink, Version3AndRfc5854AgreeWithAria2) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> urls;
  } cases[] = {
      {"v3.metalink",
       {"track-01.mp3", "notes.txt"},
       {{"http://127.0.0.1/a/track-01.mp3", "ftp://127.0.0.1/pub/track-01.mp3"},
        {"http://127.0.0.1/b/notes.txt"}}},
      {"v4.meta4",
       {"show.ogg"},
       {{"http://127.0.0.1/mirror1/show.ogg", "http://127.0.0.1/mirror2/show.ogg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<TMetalinkFile> files = ParseMetalink(sqtest::ReadFile(kDir + c.file));
    // Ends the test on a mismatch, since the loop below indexes c.urls by the position in files.
    ASSERT_EQ(Names(files), c.names);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].Urls, c.urls[i]);

    std::vector<std::string> paths;
    const std::string err = Aria2Files(kDir + c.file, paths);
    if (err == "aria2c did not run") {
      if (sqtest::InCi()) FAIL() << err;
      continue;
    }
    ASSERT_EQ(err, "");
    ASSERT_EQ(paths.size(), files.size());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(BaseOf(paths[i]), files[i].Name);
  }
}

TEST(EngineMetalink, HostileNamesBecomeSafeBaseNamesAndEntitiesAreRefused) {
  const std::vector<TMetalinkFile> hostile = ParseMetalink(sqtest::ReadFile(kDir + "hostile.meta4"));
  // The fourth entry ends up with an empty name yet stays in the list, so users of the result must
  // expect an empty Name.
  EXPECT_EQ(Names(hostile), (std::vector<std::string>{"outside.txt", "passwd", "tabname.bin", ""}));
  ASSERT_EQ(hostile.size(), 4u);
  EXPECT_EQ(hostile[0].Urls, std::vector<std::string>{"http://127.0.0.1/one"});

  EXPECT_TRUE(ParseMetalink(sqtest::ReadFile(kDir + "entity.metalink")).empty());
  // aria2c reads neither document as it stands.
  for (const char* f : {"hostile.meta4", "entity.metalink"}) {
    std::vector<std::string> paths;
    const std::string err = Aria2Files(kDir + f, paths);
    if (err == "aria2c did not run") continue;
    EXPECT_EQ(err.rfind("refused", 0), 0u) << f;
  }
}

TEST(EngineMetalink, OtherDocumentsAndBoundsAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    size_t files;
  } cases[] = {
      {"not xml", "hello", 0},
      {"other root", "<rss><file name='a'><url>http://h/a</url></file></rss>", 0},
      {"cut short", "<metalink><file name='a'><url>http://h/a</url>", 0},
      {"prefixed names", "<m:metalink xmlns:m='urn:ietf:params:xml:ns:metalink'><m:file name='a'>"
                         "<m:url>http://h/a</m:url></m:file></m:metalink>", 1},
      {"upper case names", "<METALINK><FILES><FILE NAME='a'><RESOURCES><URL>http://h/a</URL>"
                           "</RESOURCES></FILE></FILES></METALINK>", 1},
      {"file below something else", "<metalink><other><file name='a'/></other></metalink>", 0},
      {"oversized", "<metalink>" + std::string(MetalinkMaxBytes, ' ') + "</metalink>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMetalink(c.text).size(), c.files) << c.what;

  // Both leading addresses must be dropped without using up the limit: were they counted, fewer
  // than MetalinkMaxUrls of the good ones that follow would be kept.
  std::string many = "<metalink><file name='a'><url>not an address</url><url>http://h/a&#9;b</url>";
  for (size_t i = 0; i < MetalinkMaxUrls + 10; ++i) many += "<url>http://h/" + std::to_string(i) + "</url>";
  many += "</file></metalink>";
  std::vector<TMetalinkFile> f = ParseMetalink(many);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Urls.size(), MetalinkMaxUrls);
  EXPECT_EQ(f[0].Urls.front(), "http://h/0") << "no text without a scheme, no control byte";
}

class EngineMetalinkTask : public sqtest::TaskFlowTest {};

TEST_F(EngineMetalinkTask, ReadsTheDocumentAtTheTasksLocalPath) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h.test/v4.meta4"}));
  EXPECT_TRUE(ReadMetalinkFile(1).empty()) << "no file yet";
  {
    // The record is changed under the table's lock, and the block releases it before
    // ReadMetalinkFile is called.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(1)->LocalPath = kDir + "v4.meta4";
  }
  EXPECT_EQ(Names(ReadMetalinkFile(1)), std::vector<std::string>{"show.ogg"});
  // Task numbers start at 1 and one task exists, so 0, 2 and -3 lie just below, just above and far
  // outside the range; each gives an empty list.
  EXPECT_TRUE(ReadMetalinkFile(0).empty());
  EXPECT_TRUE(ReadMetalinkFile(2).empty());
  EXPECT_TRUE(ReadMetalinkFile(-3).empty());
}

}  // namespace
