// The application-information history: reading the file forgivingly, the
// merge rule, and the writer thread with its file, checked with python3-yaml
// as an independent reader.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "driverH5/bootloader/AppInfoHistory.h"
#include "driverH5/bootloader/ApplicationInfoWriter.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

using namespace bootloader::appinfowriter;

AppInfoHistory readText(const std::string& text) {
  return readAppInfoHistoryFile(vktest::writeFile("history.yaml", text));
}

std::string entryText(const std::string& extra = "") {
  return "    - CRC: 0x1234\n      version: 1.2.3\n      apptype: 1\n      MCU: 2\n      board_value: 8\n"
         "      board_revision: 3\n      timestamp: 2024-01-05_10:00:00\n" +
         extra;
}

// Runs a command, returns what it printed.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

bootloader::ApplicationInfo message(uint8_t node, uint8_t device, uint32_t mainCrc) {
  bootloader::ApplicationInfo info;
  info.node = node;
  info.deviceId = device;
  info.mcuType = 7;
  info.pcbType = 0x12;
  info.boardRevision = 4;
  info.bootloader.present = 1;
  info.bootloader.applicationType = 0;
  info.bootloader.major = 0;
  info.bootloader.minor = 9;
  info.bootloader.patch = 12;
  info.bootloader.crc = 0xB007;
  info.mainApplication.present = 1;
  info.mainApplication.applicationType = -1;  // a type out of range
  info.mainApplication.major = 3;
  info.mainApplication.minor = 10;
  info.mainApplication.patch = 0;
  info.mainApplication.crc = mainCrc;
  return info;
}

}  // namespace

TEST(AppInfoHistoryTest, TheVersionKeyDecidesWhetherAnythingIsRead) {
  const struct {
    const char* name;
    std::string text;
    const char* warning;  // null: none
  } cases[] = {
      {"only the version key", "yml_version: 1\n", nullptr},
      {"an empty version text", "yml_version: ''\n3:\n  2:\n    mainapp:\n" + entryText(), nullptr},
      {"version is a sequence", "yml_version: [1]\n", "deserializeAppInfoHistory Version key not found!"},
      {"version is null", "yml_version:\n", "deserializeAppInfoHistory Version key not found!"},
      {"empty file", "", "deserializeAppInfoHistory Version key not found!"},
      {"not YAML", "yml_version: [1\n", "Failed to parse "},
      {"a scalar root", "just text\n", "Failed to parse "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utility::LogCapture log;
    const AppInfoHistory h = readText(c.text);
    if (c.warning == nullptr) {
      EXPECT_EQ(log.count("WARNING"), 0u);
      EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    } else {
      EXPECT_TRUE(log.contains(c.warning));
      for (const auto& n : h.nodes)
        for (const auto& d : n.devices) EXPECT_TRUE(d.mainapp.empty() && d.bootloader.empty());
    }
  }
  utility::LogCapture log;
  readAppInfoHistoryFile(vktest::testDir() + "/missing.yaml");
  EXPECT_TRUE(log.contains("deserializeAppInfoHistory Version key not found!"));
  EXPECT_EQ(readText("yml_version: ''\n3:\n  2:\n    mainapp:\n" + entryText()).nodes[3].devices[1].mainapp.size(), 1u);
}

TEST(AppInfoHistoryTest, KeysAndValuesAsTheReaderTakesThem) {
  const std::string text = "timestamp: 2024-01-05_10:00:00\n"
                           "16:\n  1:\n    mainapp:\n" + entryText() +
                           "-1:\n  1:\n    mainapp:\n" + entryText() +
                           "abc:\n  1:\n    mainapp:\n" + entryText() +
                           "0x0F:\n  8:\n    mainapp:\n" + entryText() + "  3:\n    mainapp:\n" + entryText() +
                           "  4:\n    bootloader:\n" + entryText() +
                           "5:\n  1:\n    mainapp:\n"
                           "    - CRC: 4660\n      apptype: 255\n      board_value: 300\n"
                           "    - {}\n"
                           "    - ~\n"
                           "  2:\n    mainapp:\n" + entryText() + "    - apptype: 256\n" +
                           "    bootloader:\n" + entryText() +
                           "  4:\n    mainapp:\n" + entryText() + "    - apptype: -1\n" +
                           "3:\n  1:\n    bootloader:\n" + entryText() +
                           "03:\n  2:\n    mainapp:\n" + entryText() +
                           "yml_version: 1\n";
  utility::LogCapture log;
  const AppInfoHistory h = readText(text);
  for (uint32_t n = 0; n < 16; ++n) {
    if (n == 3 || n == 5 || n == 15) continue;
    for (const auto& d : h.nodes[n].devices) EXPECT_TRUE(d.mainapp.empty() && d.bootloader.empty()) << n;
  }
  // 0x0F is node 15; devices 8 and 3 are ignored, device 4 is read.
  EXPECT_TRUE(h.nodes[15].devices[0].mainapp.empty());
  ASSERT_EQ(h.nodes[15].devices[2].bootloader.size(), 1u);
  const AppInfoEntry& e = h.nodes[15].devices[2].bootloader.front();
  EXPECT_EQ(e, AppInfoEntry(2, 0x1234, 1, 2, 3, 1, 8, 3, 0));
  EXPECT_EQ(e.timestamp, 1'704'448'800'000'000'000LL);
  // CRC 4660, apptype 255, board_value 300 -> 44; a map without keys and a
  // null element read as all-zero entries.
  const AppInfoList& five = h.nodes[5].devices[0].mainapp;
  ASSERT_EQ(five.size(), 3u);
  EXPECT_EQ(five[0].crc, 4660u);
  EXPECT_EQ(five[0].appType, 255);
  EXPECT_EQ(five[0].boardValue, 44);
  EXPECT_EQ(five[1], AppInfoEntry());
  EXPECT_EQ(five[2], AppInfoEntry());
  // apptype 256 and -1 empty their list, not the device's other list.
  EXPECT_TRUE(h.nodes[5].devices[1].mainapp.empty());
  EXPECT_EQ(h.nodes[5].devices[1].bootloader.size(), 1u);
  EXPECT_TRUE(h.nodes[5].devices[2].mainapp.empty());
  EXPECT_EQ(log.count("deserializeDevice Could not parse mainapp: "), 2u);
  // Of 3 and 03 the later one is the node.
  EXPECT_TRUE(h.nodes[3].devices[0].bootloader.empty());
  EXPECT_EQ(h.nodes[3].devices[1].mainapp.size(), 1u);
}

TEST(AppInfoHistoryTest, VersionAndDateTexts) {
  const struct {
    const char* text;
    uint16_t major, minor, patch;
    bool warns;
  } versions[] = {{"1.2.3", 1, 2, 3, false}, {"1.2.3-rc1", 1, 2, 3, false}, {"3 4 5", 3, 4, 5, false},
                  {"1.2", 0, 0, 0, true},     {"1.2.3.4", 0, 0, 0, true},     {"1..2.3", 0, 0, 0, true},
                  {"1.2.70000", 0, 0, 0, true}, {"v1.2.3", 0, 0, 0, true},     {"null", 0, 0, 0, true}};
  for (const auto& v : versions) {
    utility::LogCapture log;
    AppInfoEntry e;
    e.major = 9;
    deserializeVersion(v.text, e);
    EXPECT_EQ(e.major, v.major) << v.text;
    EXPECT_EQ(e.minor, v.minor) << v.text;
    EXPECT_EQ(e.patch, v.patch) << v.text;
    EXPECT_EQ(log.contains(std::string("deserializeVersion: ") + v.text + " is not a valid semantic version"), v.warns)
        << v.text;
  }
  EXPECT_EQ(serializeVersion(AppInfoEntry(0, 0, 3, 10, 0, 0, 0, 0, 0)), "3.10.0");

  EXPECT_EQ(parseDateString("2024-01-05_10:00:00"), 1'704'448'800'000'000'000LL);
  // After 2038 the seconds still fit.
  EXPECT_EQ(parseDateString("2040-01-01_00:00:00"), 2'208'988'800LL * 1'000'000'000LL);
  utility::LogCapture log;
  EXPECT_EQ(parseDateString("2024-01-05 10:00:00"), 0);
  EXPECT_TRUE(log.contains("parseDateString: Failed to parse date string 2024-01-05 10:00:00"));
  // Beyond what 64-bit nanoseconds hold: no date.
  EXPECT_EQ(parseDateString("3024-01-05_10:00:00"), 0);
  EXPECT_TRUE(log.contains("parseDateString: Failed to parse date string 3024-01-05_10:00:00"));
  // Whole seconds only: 1.9 s after a full minute shows 01.
  EXPECT_EQ(formatTimestamp(1'704'448'800'000'000'000LL + 61'900'000'000LL), "2024-01-05_10:01:01");
  EXPECT_EQ(formatTimestamp(2'208'988'800LL * 1'000'000'000LL), "2040-01-01_00:00:00");

  // A file read with a blank for the "_": the entry stays with time 0, the
  // version warning leaves 0.0.0 and the entry in the list.
  const AppInfoHistory h = readText("yml_version: 1\n1:\n  1:\n    mainapp:\n"
                                    "    - version: 1.2\n      timestamp: 2024-01-05 10:00:00\n      CRC: 5\n");
  ASSERT_EQ(h.nodes[1].devices[0].mainapp.size(), 1u);
  EXPECT_EQ(h.nodes[1].devices[0].mainapp[0], AppInfoEntry(0, 5, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(h.nodes[1].devices[0].mainapp[0].timestamp, 0);
}

TEST(AppInfoHistoryTest, AddToHistoryMergesWithinTenSeconds) {
  const int64_t t0 = 1'700'000'000'000'000'000LL;
  const AppInfoEntry a(1, 0xA, 1, 0, 0, 1, 2, 3, t0);
  AppInfoList list;
  EXPECT_TRUE(addToHistory(list, a));
  ASSERT_EQ(list.size(), 1u);
  // Equal but an hour newer: nothing changes, the older time stays.
  AppInfoEntry later = a;
  later.timestamp = t0 + 3600LL * 1'000'000'000LL;
  EXPECT_FALSE(addToHistory(list, later));
  EXPECT_EQ(list.front().timestamp, t0);
  // Differing, 10 s newer: overwrites the front; 10 s and 1 ns: inserted.
  AppInfoEntry b(1, 0xB, 1, 0, 0, 1, 2, 3, t0 + MERGE_WINDOW_NS);
  EXPECT_TRUE(addToHistory(list, b));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().crc, 0xBu);
  EXPECT_EQ(list.front().timestamp, t0 + MERGE_WINDOW_NS);
  AppInfoEntry c(1, 0xC, 1, 0, 0, 1, 2, 3, t0 + 2 * MERGE_WINDOW_NS + 1);
  EXPECT_TRUE(addToHistory(list, c));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().crc, 0xCu);
  // An entry older than the front by more than 10 s still goes in front.
  AppInfoEntry old(1, 0xD, 1, 0, 0, 1, 2, 3, t0 - 100 * MERGE_WINDOW_NS);
  EXPECT_TRUE(addToHistory(list, old));
  EXPECT_EQ(list.front().crc, 0xDu);

  // A list of 12 from the file is kept whole until its next insertion.
  std::string text = "yml_version: 1\n2:\n  4:\n    mainapp:\n";
  for (int i = 0; i < 12; ++i) text += "    - CRC: " + std::to_string(i) + "\n      timestamp: 2024-01-05_10:00:00\n";
  AppInfoHistory h = readText(text);
  AppInfoList& twelve = h.nodes[2].devices[2].mainapp;
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_TRUE(addToHistory(twelve, AppInfoEntry(0, 99, 0, 0, 0, 0, 0, 0, systemTimeNs())));
  ASSERT_EQ(twelve.size(), MAX_HISTORY_ENTRIES);
  EXPECT_EQ(twelve.front().crc, 99u);
  EXPECT_EQ(twelve.back().crc, 8u);
}

// Twenty identical messages within 50 ms are merged once and written once,
// after the messages paused; the file holds the document python3-yaml reads
// with the root order, the entry keys and their text forms, and it reads
// back to the same table with whole-second times.
TEST(AppInfoHistoryTest, TheWriterWritesOnceAfterAPauseAndPythonReadsTheFile) {
  const std::string path = vktest::confDir() + "/firmware_appinfo.yaml";
  auto writer = std::make_unique<ApplicationInfoWriter>();
  EXPECT_EQ(writer->getPath(), path);
  writer->start();
  ASSERT_TRUE(vktest::waitFor([&] { return writer->isRunning(); }));
  for (int i = 0; i < 20; ++i) writer->offer(message(3, 2, 0x1234));
  writer->offer(message(15, 4, 0x1A));
  {
    utility::LogCapture log;
    writer->offer(message(3, 8, 0x1234));  // no slot: dropped with a warning
    ASSERT_TRUE(vktest::waitFor([&] { return writer->getConsumed() == 22; }));
    // The writer counts a record as taken before it handles it: the warning
    // may follow the count.
    EXPECT_TRUE(vktest::waitFor([&] { return log.contains("updatePendingAppInfo device out of range, value is: 8"); }));
  }
  ASSERT_TRUE(vktest::waitFor([&] { return writer->getWrites() == 1; }));
  writer.reset();  // nothing changed since: no second write
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);

  const std::string script = std::string(R"PY(
import sys, yaml
d = yaml.load(open(sys.argv[1]), Loader=yaml.BaseLoader)
print(",".join(d.keys()))
for n in d:
    if n in ("timestamp", "yml_version"):
        continue
    for s in d[n]:
        for l in d[n][s]:
            for e in d[n][s][l]:
                print(n + "/" + s + "/" + l + ":" + ";".join(k + "=" + v for k, v in e.items()))
print("yml_version=" + d["yml_version"])
)PY");
  const std::string scriptPath = vktest::writeFile("check.py", script);
  const std::string out = run("python3 " + scriptPath + " " + path + " 2>&1");
  std::vector<std::string> lines;
  for (size_t from = 0, at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(out.substr(from, at - from));
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "timestamp,3,15,yml_version");
  const auto expectEntry = [&](const std::string& line, const std::string& head, const std::string& fields) {
    EXPECT_EQ(line.substr(0, line.find(";timestamp=")), head + ":" + fields) << line;
    const std::string time = line.substr(line.find(";timestamp=") + 11);
    EXPECT_EQ(time.size(), 19u) << line;
    EXPECT_EQ(time[10], '_') << line;
  };
  expectEntry(lines[1], "3/2/mainapp",
              "board=WL2;CRC=0x00001234;version=3.10.0;apptype=255;MCU=7;board_value=18;board_revision=4");
  expectEntry(lines[2], "3/2/bootloader",
              "board=WL2;CRC=0x0000B007;version=0.9.12;apptype=0;MCU=7;board_value=18;board_revision=4");
  expectEntry(lines[3], "15/4/mainapp",
              "board=WL2;CRC=0x0000001A;version=3.10.0;apptype=255;MCU=7;board_value=18;board_revision=4");
  expectEntry(lines[4], "15/4/bootloader",
              "board=WL2;CRC=0x0000B007;version=0.9.12;apptype=0;MCU=7;board_value=18;board_revision=4");
  EXPECT_EQ(lines[5], "yml_version=1");

  // Read back through our reader: the same entries, whole seconds.
  const AppInfoHistory back = readAppInfoHistoryFile(path);
  ASSERT_EQ(back.nodes[3].devices[1].mainapp.size(), 1u);
  const AppInfoEntry& e = back.nodes[3].devices[1].mainapp.front();
  EXPECT_EQ(e, AppInfoEntry(7, 0x1234, 3, 10, 0, 255, 0x12, 4, 0));
  EXPECT_EQ(e.timestamp % 1'000'000'000LL, 0);
  EXPECT_LE(std::llabs(e.timestamp - systemTimeNs()), 60LL * 1'000'000'000LL);
  EXPECT_EQ(back.nodes[15].devices[2].mainapp.size(), 1u);
}

// A change merged just before a stop is still written; the file is
// replaced whole (a new file renamed over the old one), and the history
// read at the start is kept and extended.
TEST(AppInfoHistoryTest, TheLastChangeBeforeAStopIsWrittenAndTheFileIsReplacedWhole) {
  const std::string path = vktest::confDir() + "/firmware_appinfo.yaml";
  {
    ApplicationInfoWriter writer;
    writer.start();
    writer.offer(message(1, 1, 0x11));
    // Stopped right after the merge, before the pause would write it.
    ASSERT_TRUE(vktest::waitFor([&] { return writer.getConsumed() == 1; }));
  }
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  ASSERT_EQ(readAppInfoHistoryFile(path).nodes[1].devices[0].mainapp.size(), 1u);
  {
    ApplicationInfoWriter writer;
    writer.start();
    writer.offer(message(2, 1, 0x22));
    ASSERT_TRUE(vktest::waitFor([&] { return writer.getWrites() == 1; }));
  }
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);  // renamed over, never rewritten in place
  const AppInfoHistory h = readAppInfoHistoryFile(path);
  EXPECT_EQ(h.nodes[1].devices[0].mainapp.size(), 1u);
  EXPECT_EQ(h.nodes[2].devices[0].mainapp.size(), 1u);
}

TEST(AppInfoHistoryTest, ThePathFromTheEnvironment) {
  EXPECT_EQ(historyFilePathFromEnvironment(), vktest::confDir() + "/firmware_appinfo.yaml");
  ::unsetenv("VKCONTROL_CONFDIR");
  EXPECT_EQ(historyFilePathFromEnvironment(), vktest::homeDir() + "/.vkcontrol/firmware_appinfo.yaml");
  ::unsetenv("HOME");
  EXPECT_EQ(historyFilePathFromEnvironment(), "");
  utility::LogCapture log;
  ApplicationInfoWriter writer;  // runs without a file
  EXPECT_TRUE(log.contains("the application information history is not stored"));
  writer.start();
  writer.offer(message(1, 1, 0x11));
  ASSERT_TRUE(vktest::waitFor([&] { return writer.getConsumed() == 1; }));
}
