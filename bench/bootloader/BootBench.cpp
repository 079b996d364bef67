// Costs of the firmware update on the link's cycles: decoding one boot
// message on the bus reader's thread, one idle tick of a full arm, and the
// rate at which an image flows through the boot protocol compared with the
// bus limit of one boot data message per 1 ms send cycle.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driverH5/bootloader/AppInfoHistory.h"
#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootLoader.h"
#include "driverH5/bootloader/BootSystem.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/FileReplace.h"

using namespace bootloader;
using namespace boottest;

namespace {

// The application-information writer of every boot data reader keeps its
// history file in the configuration folder, and the boot loader reads the
// firmware folder: both point into a temporary folder for the run.
struct BenchFolders {
  BenchFolders() {
    char folder[] = "/tmp/vkbench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    root = folder;
    ::setenv("VKCONTROL_CONFDIR", root.c_str(), 1);
    ::setenv("VK_BINDIR", root.c_str(), 1);
  }
  ~BenchFolders() {
    if (root.empty()) return;
    std::remove((root + "/" + appinfowriter::HISTORY_FILE_NAME).c_str());
    ::rmdir(root.c_str());
  }
  std::string root;
} benchFolders;

struct Rig {
  FakeBootClock clock;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  BoardSimulator boards;
  PackageRecordingSender sender;
  BootDataReader::StatusQueue statusQueue{250};
  BootDataReader::AppInfoQueue infoQueue{250};
  BootDataReader reader{statusQueue, infoQueue, sender};
  BootDataFileList files;
  BootSystem system{files, statusQueue, infoQueue, boards, pauses, stops};
  BootAll all;
  void tick() {
    boards.deliver(reader);
    system.update(all);
  }
};

void BM_ParseStatusAndAppInfo(benchmark::State& state) {
  utility::stopConsoleLogger();  // figures only, not the boards\' log lines
  Rig rig;
  SimDevice d;
  d.node = 3;
  d.device = 2;
  rig.boards.sendStatus(d);
  rig.boards.sendAppInfo(d);
  const auto status = rig.boards.outbox[0];
  const auto info = rig.boards.outbox[1];
  for (auto _ : state) {
    rig.reader.parse(status);
    rig.reader.parse(info);
    // Keep the pools from running dry.
    while (auto* s = rig.statusQueue.popFilled()) rig.statusQueue.release(s);
    while (auto* a = rig.infoQueue.popFilled()) rig.infoQueue.release(a);
  }
  state.counters["ns_per_parse"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseStatusAndAppInfo);

// 15 nodes of 4 devices, all booted: what every tick costs in operation.
void BM_IdleTick15Nodes(benchmark::State& state) {
  utility::stopConsoleLogger();  // figures only, not the boards\' log lines
  Rig rig;
  for (uint8_t node = 0; node < 15; ++node)
    for (uint8_t device : {1, 2, 4, 8}) {
      SimDevice d;
      d.node = node;
      d.device = device;
      d.pcbType = 17;
      d.state = 6;
      rig.boards.add(d);
      rig.boards.sendAppInfo(rig.boards.devices().back());
    }
  for (int i = 0; i < 20; ++i) {
    rig.clock.advanceMs(20);
    rig.tick();
  }
  for (auto _ : state) rig.system.update(rig.all);
  state.counters["target_us"] = 50;  // against the Time column
}
BENCHMARK(BM_IdleTick15Nodes)->Unit(benchmark::kMicrosecond);

// A 1 MB image from the file through the device state machine and the
// simulated board's answers, one chunk per tick.
void BM_ImageThroughput(benchmark::State& state) {
  utility::stopConsoleLogger();  // figures only, not the boards\' log lines
  const uint32_t size = 1u << 20;
  char dir[] = "/tmp/bootbench.XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/joint_fpga_vk.vkb";
  VkbSection s;
  s.start = 0;
  s.data = pattern(size);
  writeBytes(path, vkbV3({s}));
  uint64_t bytes = 0, ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    rig->files.push_back(std::make_shared<VkBinBootDataFile>(path));
    SimDevice d;
    d.node = 3;
    d.device = 1;
    d.pcbType = 17;
    d.imageSize = size;
    rig->boards.add(d);
    rig->boards.sendAppInfo(rig->boards.devices().back());
    state.ResumeTiming();
    while (rig->boards.devices().front().state != 7 && ticks < 100000000) {
      rig->tick();
      ++ticks;
    }
    bytes += rig->boards.dataBytes;
  }
  std::remove(path.c_str());
  ::rmdir(dir);
  state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  // One 200-byte chunk per 1 ms send cycle.
  state.counters["bus_limit_bytes_per_s"] = 200.0 * 1000.0;
  state.counters["ticks_per_image"] = static_cast<double>(ticks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImageThroughput)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The boot loader's idle update (no folder reload pending) with 15 nodes of
// 4 devices, all booted: the boot system's tick plus what the boot loader
// publishes for the link (counts, validation). On the link's send cycle.
void BM_BootLoaderIdleUpdate15Nodes(benchmark::State& state) {
  utility::stopConsoleLogger();
  FakeBootClock clock;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  PackageRecordingSender sender;
  BoardSimulator boards;
  BootLoader loader(sender, pauses, stops);
  for (uint8_t node = 0; node < 15; ++node)
    for (uint8_t device : {1, 2, 4, 8}) {
      SimDevice d;
      d.node = node;
      d.device = device;
      d.pcbType = 17;
      d.state = 6;
      boards.add(d);
      boards.sendAppInfo(boards.devices().back());
    }
  BootAll all;
  for (int i = 0; i < 20; ++i) {
    clock.advanceMs(20);
    boards.deliver(loader);
    loader.update(all);
  }
  for (auto _ : state) loader.step(all);
  state.counters["target_us"] = 50;  // against the Time column
  state.counters["nodes"] = static_cast<double>(loader.getBootNodes().size());
}
BENCHMARK(BM_BootLoaderIdleUpdate15Nodes)->Unit(benchmark::kMicrosecond);

// Writing a full history (16 nodes, 3 devices, 2 lists of 10 entries: 960
// entries) as the writer thread does: the document and the whole file
// through a temporary file and a rename. Off the real-time path.
void BM_WriteFullHistoryFile(benchmark::State& state) {
  utility::stopConsoleLogger();
  appinfowriter::AppInfoHistory history;
  int64_t t = appinfowriter::systemTimeNs();
  for (auto& node : history.nodes)
    for (auto& device : node.devices)
      for (auto* list : {&device.mainapp, &device.bootloader})
        for (uint32_t i = 0; i < appinfowriter::MAX_HISTORY_ENTRIES; ++i)
          list->push_back(appinfowriter::AppInfoEntry(2, 0x1000 + i, 1, 2, static_cast<uint16_t>(i), 1, 17, 3,
                                                      t -= 60'000'000'000LL));
  char folder[] = "/tmp/vkbench.XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/firmware_appinfo.yaml";
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = appinfowriter::emitAppInfoHistory(history);
    bytes = text.size();
    if (!configuration::replaceFileContent(path, text)) state.SkipWithError("write failed");
  }
  state.counters["entries"] = 960;
  state.counters["file_bytes"] = static_cast<double>(bytes);
  std::remove(path.c_str());
  ::rmdir(folder);
}
BENCHMARK(BM_WriteFullHistoryFile)->Unit(benchmark::kMillisecond);

// A folder change with 8 files of 1 MB in the benchmark's firmware folder.
// The loader thread reads the files; the timed part is the tick on the
// link's send cycle that takes the loaded list over (and lets the boot
// system choose its files again). reload_ms_off_cycle is what the reading
// itself takes: the time the send cycle no longer pays.
void BM_ReloadFirmwareFolder8x1MB(benchmark::State& state) {
  utility::stopConsoleLogger();
  const std::string folder = benchFolders.root + "/firmware";
  ::mkdir(folder.c_str(), 0700);
  for (int i = 0; i < 8; ++i) {
    VkbSection s;
    s.start = 0x10000;
    s.data = pattern(1 << 20, static_cast<uint8_t>(i));
    writeBytes(folder + "/joint_a_n" + std::to_string(i) + "_vk.vkb", vkbV3({s}));
  }
  FakeBootClock clock;
  BootPauseTable pauses;
  RecordingStopModifier stops;
  PackageRecordingSender sender;
  BootLoader loader(sender, pauses, stops);
  BootAll all;
  double reloadUs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    loader.setFolder(folder);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loader.isReloadReady() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (!loader.isReloadReady()) {
      state.SkipWithError("the loader thread did not finish");
      break;
    }
    reloadUs += static_cast<double>(loader.getLastReloadUs());
    state.ResumeTiming();
    loader.update(all);
  }
  state.counters["files"] = static_cast<double>(loader.getFiles().size());
  if (state.iterations() > 0)
    state.counters["reload_ms_off_cycle"] = reloadUs / 1000.0 / static_cast<double>(state.iterations());
  state.counters["cycle_ms"] = 2.0;
  for (int i = 0; i < 8; ++i) std::remove((folder + "/joint_a_n" + std::to_string(i) + "_vk.vkb").c_str());
  ::rmdir(folder.c_str());
}
BENCHMARK(BM_ReloadFirmwareFolder8x1MB)->Unit(benchmark::kMillisecond);
