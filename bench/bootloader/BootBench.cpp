// Costs of the firmware update on the link's cycles: decoding one boot
// message on the bus reader's thread, one idle tick of a full arm, and the
// rate at which an image flows through the boot protocol compared with the
// bus limit of one boot data message per 1 ms send cycle.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/BootSystem.h"
#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "driverH5/bootloader/tests/BoardSimulator.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "driverH5/bootloader/tests/VkbGenerator.h"
#include "utility/Log.h"

using namespace bootloader;
using namespace boottest;

namespace {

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
