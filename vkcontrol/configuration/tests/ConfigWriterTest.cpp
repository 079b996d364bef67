#include "vkcontrol/configuration/ConfigWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/FileReplace.h"
#include "vkcontrol/configuration/tests/FileModesEnforced.h"

namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ConfigWriter, RewriteKeepsUnknownLinesAndTrimsBlanks) {
  const std::string path =
      vktest::writeFile("state.conf", "  [Other]\t\n x = 1\n\ncr = 2 \r\n[Mine]\nkey = old\n");
  {
    ConfigWriter writer(path);
    ASSERT_EQ(writer.lines.size(), 6u);
    writer.setLine("key", "key = new", true);
    writer.setLine("added", "added = [1]", true);
    writer.setLine("[Top]", "[Top]", false);
  }
  EXPECT_EQ(vktest::readFile(path),
            "[Top]\n[Other]\nx = 1\n\ncr = 2 \r\n[Mine]\nkey = new\nadded = [1]\n");
}

TEST(ConfigWriter, FindLineIgnoresSectionsAndMatchesHeaders) {
  ConfigWriter writer(vktest::writeFile("f.conf", "[A]\nangles = 1\n[B]\nangles= 2\n"));
  EXPECT_EQ(writer.findLine("angles"), std::optional<std::size_t>(1));
  EXPECT_EQ(writer.findLine("[B]"), std::optional<std::size_t>(2));
  EXPECT_FALSE(writer.findLine("missing").has_value());
  EXPECT_EQ(writer.addLine("k", false), 0u);
  EXPECT_EQ(writer.lines.front(), "k = []");
}

// A byte-order mark the reader skips must not hide the first line from the
// writer, nor end up inside the file when a line is added above it.
TEST(ConfigWriter, LeadingByteOrderMarkIsDropped) {
  const std::string path = vktest::writeFile("bom.conf", "\xEF\xBB\xBF[Other]\nangles = [1]\n");
  {
    ConfigWriter writer(path);
    EXPECT_EQ(writer.findLine("[Other]"), std::optional<std::size_t>(0));
    writer.setLine("[Mine]", "[Mine]", false);
  }
  EXPECT_EQ(vktest::readFile(path), "[Mine]\n[Other]\nangles = [1]\n");
}

TEST(ConfigWriter, NewFileGetsExactlyItsLines) {
  const std::string folder = vktest::testDir() + "/w";
  fs::create_directory(folder);
  const std::string path = folder + "/new.conf";
  ConfigWriter writer(path);
  EXPECT_TRUE(writer.lines.empty());
  writer.lines = {"a", "b", "c"};
  EXPECT_TRUE(writer.writefile());
  EXPECT_EQ(vktest::readFile(path), "a\nb\nc\n");
  // Only the target is left in the folder: the temporary file was renamed.
  EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(ConfigWriter, EmptyWriterLeavesAnEmptyFile) {
  const std::string path = vktest::writeFile("e.conf", "old\n");
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    ConfigWriter writer(path);
    writer.lines.clear();
  }
  EXPECT_EQ(vktest::readFile(path), "");
  // A new file was renamed over the old one; the old one was not truncated
  // in place (which a crash could leave empty or half written).
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST(ConfigWriter, UnwritableTargetLogsAndKeepsEverything) {
  // A directory at the file's path cannot be replaced (chmod does not stop root).
  const std::string folder = vktest::testDir() + "/w";
  const std::string path = folder + "/blocked.conf";
  fs::create_directories(path);
  vktest::writeFile("w/blocked.conf/inside", "keep");
  utility::LogCapture capture;
  {
    ConfigWriter writer(path);
    writer.lines = {"x = 1"};
    EXPECT_FALSE(writer.writefile());
  }
  EXPECT_TRUE(capture.contains("ConfigWriter::writefile: Cannot open file (" + path +
                               ") for writing.\n"));
  EXPECT_EQ(capture.count("Cannot open file"), 1u);  // the destructor does not write again
  EXPECT_EQ(vktest::readFile(path + "/inside"), "keep");
  EXPECT_EQ(entriesIn(folder), 1u);  // no temporary file left behind
}

TEST(ConfigWriter, KeepsModeAndSymlink) {
  const std::string real = vktest::writeFile("real.conf", "a = 1\n");
  ::chmod(real.c_str(), 0640);
  const std::string link = vktest::testDir() + "/link.conf";
  fs::create_symlink(real, link);
  {
    ConfigWriter writer(link);
    writer.setLine("a", "a = 2", true);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(vktest::readFile(real), "a = 2\n");
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ConfigWriter, EditsAfterAnExplicitWriteAreWrittenAtTheEnd) {
  const std::string path = vktest::writeFile("later.conf", "a = 1\n");
  {
    ConfigWriter writer(path);
    writer.setLine("a", "a = 2", true);
    EXPECT_TRUE(writer.writefile());
    EXPECT_EQ(vktest::readFile(path), "a = 2\n");
    writer.setLine("b", "b = 3", true);
  }
  EXPECT_EQ(vktest::readFile(path), "a = 2\nb = 3\n");

  // Without edits after the explicit write the destructor leaves the file alone.
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    ConfigWriter writer(path);
    EXPECT_TRUE(writer.writefile());
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
  }
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(FileReplace, StaleTemporariesOfTheSameTargetAreRemovedAtTheNextRewrite) {
  const std::string folder = vktest::testDir() + "/stale";
  fs::create_directory(folder);
  const std::string path = vktest::writeFile("stale/state.conf", "old\n");
  const std::string dead = std::to_string(endedProcess());
  const std::string self = std::to_string(::getpid());
  const std::string removed[] = {".state.conf.tmp." + dead + ".0", ".state.conf.tmp." + dead + ".17",
                                 ".state.conf.tmp." + self + ".99999"};
  const std::string kept[] = {
      ".other.conf.tmp." + dead + ".0",     // another target's
      ".state.conf.tmp.1.0",                // a live writer's (process 1 runs)
      ".state.conf.tmp." + dead + ".0x",    // not our pattern
      ".state.conf.tmp." + dead,            // not our pattern
      "state.conf.tmp." + dead + ".0",      // not our pattern
      ".state.conf.tmp.." + dead,           // not our pattern
  };
  for (const std::string& name : removed) vktest::writeFile("stale/" + name, "half");
  for (const std::string& name : kept) vktest::writeFile("stale/" + name, "keep");
  // A symbolic link with our pattern is left, and so is what it points to.
  const std::string outside = vktest::writeFile("outside.conf", "outside");
  const std::string linkName = ".state.conf.tmp." + dead + ".5";
  fs::create_symlink(outside, folder + "/" + linkName);

  ASSERT_TRUE(configuration::replaceFileContent(path, "new\n"));
  EXPECT_EQ(vktest::readFile(path), "new\n");
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(vktest::readFile(folder + "/" + name), "keep") << name;
  EXPECT_TRUE(fs::is_symlink(folder + "/" + linkName));
  EXPECT_EQ(vktest::readFile(outside), "outside");
  EXPECT_EQ(entriesIn(folder), 1u + std::size(kept) + 1u);
}

// A read-only target is kept as it is, whatever its folder allows; a
// writable one beside it is replaced as usual.
TEST(FileReplace, ReadOnlyTargetIsNeverReplaced) {
  const std::string folder = vktest::testDir() + "/ro";
  fs::create_directory(folder);
  const std::string locked = vktest::writeFile("ro/locked.conf", "old\n");
  const std::string open = vktest::writeFile("ro/open.conf", "old\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  struct stat before{};
  ASSERT_EQ(::stat(locked.c_str(), &before), 0);
  ASSERT_TRUE(cfgtest::runWithFileModesEnforced([&] {
    EXPECT_FALSE(configuration::replaceFileContent(locked, "new\n"));
    EXPECT_TRUE(configuration::replaceFileContent(open, "new\n"));
  }));
  EXPECT_EQ(vktest::readFile(locked), "old\n");
  struct stat after{};
  ASSERT_EQ(::stat(locked.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_EQ(vktest::readFile(open), "new\n");
  EXPECT_EQ(entriesIn(folder), 2u) << "no temporary file left behind";
}

TEST(FileReplace, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const std::string path = vktest::writeFile("owned.conf", "a = 1\n");
  ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(configuration::replaceFileContent(path, "a = 2\n"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(vktest::readFile(path), "a = 2\n");
}

}  // namespace
