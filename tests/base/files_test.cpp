#include "base/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace kelvoran::test {
namespace {

TEST(Files, ReadsAWholeFileOrNamesTheCallThatFailed) {
  TempDir dir;
  const std::string big(200 * 1024, 'x');  // more than one read
  const std::string file = dir.write("big", big);
  Result<std::string> read = readWholeFile(file);
  ASSERT_TRUE(read.ok()) << errorText(read);
  EXPECT_EQ(*read, big);

  std::string reason;
  EXPECT_EQ(errorText(readWholeFile(dir.str() + "/absent", &reason)),
            "open " + dir.str() + "/absent: No such file or directory");
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(errorText(readWholeFile(dir.str(), &reason)), "read " + dir.str() + ": Is a directory");
  EXPECT_EQ(reason, "Is a directory");
}

TEST(Files, ADanglingLinkTakesItsNameButLeadsNowhere) {
  TempDir dir;
  const std::string link = dir.str() + "/link";
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  EXPECT_TRUE(nameExists(link));
  EXPECT_FALSE(pathExists(link));
  EXPECT_TRUE(pathExists(dir.str()));
  EXPECT_FALSE(nameExists(dir.str() + "/absent"));
}

TEST(Files, AtomicWriteKeepsOrReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string file = dir.write("target", "first");
  EXPECT_EQ(errorText(writeFileAtomically(file, "second", ExistingFile::Keep)),
            "cannot write \"" + file + "\": File exists");
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(errorText(writeFileAtomically(file, "second", ExistingFile::Replace)), "");
  EXPECT_EQ(readFile(file), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// The names of a directory's entries, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, FilesWrittenTogetherAppearWholeOrNotAtAll) {
  TempDir dir;
  const std::string a = dir.str() + "/a", b = dir.str() + "/b", c = dir.str() + "/c";
  EXPECT_EQ(errorText(writeNewFilesTogether({{a, "one"}, {b, std::string(100 * 1024, 'x')}})), "");
  EXPECT_EQ(readFile(a), "one");
  EXPECT_EQ(readFile(b), std::string(100 * 1024, 'x'));
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a", "b"}));

  // A taken name late in the batch: the names made before it go again, nothing else is left.
  EXPECT_EQ(errorText(writeNewFilesTogether({{c, "three"}, {a, "again"}})),
            "cannot write \"" + a + "\": File exists");
  EXPECT_EQ(readFile(a), "one");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(Files, JoinPathAddsOneSeparator) {
  EXPECT_EQ(joinPath("migrations", "a.json"), "migrations/a.json");
  EXPECT_EQ(joinPath("migrations/", "a.json"), "migrations/a.json");
  EXPECT_EQ(joinPath("/", "a.json"), "/a.json");
  EXPECT_EQ(joinPath("", "a.json"), "a.json");
}

}  // namespace
}  // namespace kelvoran::test
