// The board bridges' costs, each reported as a figure:
// - the bus-side parse of every bridge (ns per message) and the heap
//   allocations it makes on the reader's thread (counted by replacing
//   operator new, per thread);
// - the drop behaviour when twice as many messages arrive as the bridge can
//   hold (safety API replies and PROFIsafe messages, with the sending thread
//   held for the burst): the fraction delivered and the cost of a dropping
//   parse;
// - the p99 of DataScope::sample against the 1 ms receive cycle;
// - client-to-bus and bus-to-client latency of the safety API bridge over
//   loopback (target below 1 ms);
// - the tool terminal's throughput to the bus against baud/10 bytes per
//   second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driverH5/dev/datascope/DataScope.h"
#include "driverH5/dev/filesysmanager/FilesysSocket.h"
#include "driverH5/dev/metricsmanager/MetricsHandler.h"
#include "driverH5/dev/profisafebridge/ProfiSafeBridge.h"
#include "driverH5/dev/safetyAPIbridge/SafetyAPIbridge.h"
#include "driverH5/dev/toolcommunication/ToolCommunicationControl.h"
#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"
#include "driverH5/lowlevelinterface/tests/TestBytes.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"

namespace {
thread_local uint64_t t_allocations = 0;
}  // namespace

// GCC cannot see that these replacements pair malloc with free throughout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string benchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vkbridgebench.XXXXXX";
    const char* made = ::mkdtemp(name);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

// A received package of one message, as a bus reader hands it on.
lowlevelinterface::serdes::Package received(uint8_t source, uint8_t type, const Bytes& payload) {
  const Bytes message = llitest::message(0x80, source, type, payload);
  const Bytes package = llitest::package(0x80, source, message);
  lowlevelinterface::serdes::Package p;
  std::memcpy(p.getBuffer(), package.data(), package.size());
  p.attachReceivedMessage(static_cast<uint32_t>(package.size()));
  p.getMessage().setNodeId(static_cast<uint8_t>(source & 0x0F));
  return p;
}

// Counts what reaches the bus, from any thread, without keeping it.
class CountingSender : public llitest::RecordingDataSender {
 public:
  int transmit(const lowlevelinterface::RobotDataData& record) override {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    int64_t none = 0;
    firstNs.compare_exchange_strong(none, now);
    lastNs.store(now);
    lastLength.store(record.getLength());
    bytes.fetch_add(record.getLength());
    count.fetch_add(1);
    return 0;
  }
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<int64_t> firstNs{0};
  std::atomic<int64_t> lastNs{0};
  std::atomic<uint32_t> lastLength{0};
};

// A loopback client; a reader thread (when asked) drains what arrives.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    stop_.store(true);
    if (drain_.joinable()) drain_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
  // n bytes within a second.
  bool read(size_t n) {
    uint8_t buffer[4096];
    size_t got = 0;
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (got < n && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - got), 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return got == n;
  }
  void drainInBackground() {
    drain_ = std::thread([this] {
      uint8_t buffer[4096];
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) break;
      }
    });
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

class FakeSoc : public dev::ISocProvider {
 public:
  bool hasSoc() override { return true; }
  dev::SocStamp getSoc() override { return {4, 1000000}; }
};

class FakeTool : public toolcommunication::IToolSerialState {
 public:
  int32_t getCommunicationMode() const override { return 1; }
  bool isTransmitBusy() const override { return false; }
  dev::ToolCommunicationSettings getSerialSettings() const override { return {115200, 0, 1, 0.0f, 0.0f}; }
};

class FixedSource : public datascope::IDataScopeSerializer {
 public:
  explicit FixedSource(int32_t id) : id_(id) {}
  size_t serialize(uint8_t* buffer, size_t capacity) const override {
    if (capacity < 40) return 0;
    std::memset(buffer, id_, 40);
    return 40;
  }
  int32_t getId() const override { return id_; }

 private:
  int32_t id_;
};

// Runs parse in the timed loop and reports the allocations per parse made on
// the calling thread.
template <class Parse>
void timeParse(benchmark::State& state, Parse parse) {
  const uint64_t before = t_allocations;
  for (auto _ : state) parse();
  state.counters["allocs_per_parse"] =
      benchmark::Counter(static_cast<double>(t_allocations - before), benchmark::Counter::kAvgIterations);
}

void BM_ParseMetrics(benchmark::State& state) {
  utility::stopConsoleLogger();
  metricsmanager::MetricsHandler handler(benchFolder() + "/metrics");
  handler.start();
  // Package 0 of a count of 0: collected, never written.
  Bytes payload{0, 0, 0, 0, 16};
  payload.resize(5 + 16, 0x11);
  lowlevelinterface::serdes::Package p = received(0x13, 251, payload);
  timeParse(state, [&] { handler.parse(p); });
  handler.stop();
}
BENCHMARK(BM_ParseMetrics);

void BM_ParseToolData(benchmark::State& state) {
  utility::stopConsoleLogger();
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  toolcommunication::ToolCommunicationReceiver receiver(sink);
  receiver.start();
  Bytes payload{32, 0};
  payload.resize(2 + 32, 0x22);
  lowlevelinterface::serdes::Package p = received(0x87, 8, payload);
  timeParse(state, [&] { receiver.parse(p); });
  receiver.stop();
  receiver.join();
  ::close(sink);
}
BENCHMARK(BM_ParseToolData);

void BM_ParseScopeSample(benchmark::State& state) {
  utility::stopConsoleLogger();
  CountingSender sender;
  FakeSoc soc;
  datascope::DataScope scope(sender, nullptr, soc, 0);
  scope.start();
  if (!waitFor([&] { return scope.getPort() != 0; })) {
    state.SkipWithError("the data scope does not listen");
    return;
  }
  Client client(scope.getPort());
  client.drainInBackground();
  if (!waitFor([&] { return scope.getClients() == 1; })) {
    state.SkipWithError("no client");
    return;
  }
  Bytes payload{1, 250};
  payload.resize(2 + 30, 0x33);
  lowlevelinterface::serdes::Package p = received(0x21, 252, payload);
  timeParse(state, [&] { scope.getDataReceiver().parse(p); });
  scope.stop();
}
BENCHMARK(BM_ParseScopeSample);

void BM_ParseFilesysReply(benchmark::State& state) {
  utility::stopConsoleLogger();
  CountingSender sender;
  filesysmanager::FilesysSocket bridge(sender, 0);
  // A status reply (nine bytes) with no client connected.
  lowlevelinterface::serdes::Package p = received(0x41, 211, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  timeParse(state, [&] { bridge.parse(p); });
}
BENCHMARK(BM_ParseFilesysReply);

void BM_ParseSafetyApiReply(benchmark::State& state) {
  utility::stopConsoleLogger();
  safetyAPIbridge::SafetyAPITransmitter transmitter("SafetyAPIBridge", nullptr);
  transmitter.start();
  lowlevelinterface::serdes::Package p = received(0x20, 201, Bytes(16, 0x44));
  timeParse(state, [&] { transmitter.parse(p); });
  transmitter.stop();
}
BENCHMARK(BM_ParseSafetyApiReply);

// Bursts of twice the backlog while the transmitter is held: half is
// delivered, half dropped; the figure is the fraction delivered and the
// mean cost of a parse in the burst.
void BM_SafetyApiDropAtTwiceTheBacklog(benchmark::State& state) {
  utility::stopConsoleLogger();
  safety::Setup setup(nullptr);
  setup.setSafetyApiFlag(1);
  CountingSender sender;
  dev::datadatareader::DataDataProvider provider;
  safetyAPIbridge::SafetyAPIbridge bridge(sender, &provider, setup, 0);
  bridge.start();
  if (!waitFor([&] { return bridge.getPort() != 0; })) {
    state.SkipWithError("the bridge does not listen");
    return;
  }
  Client client(bridge.getPort());
  if (!waitFor([&] { return !bridge.getTransmitters().empty(); })) {
    state.SkipWithError("no client");
    return;
  }
  socketbridge::EmbeddedTransmitter* transmitter = bridge.getTransmitters().front();
  lowlevelinterface::serdes::Package p = received(0x20, 201, Bytes{1, 2, 3, 4});
  const int burst = 2 * safetyAPIbridge::MAX_BACKLOG;
  uint64_t delivered = 0, offered = 0, dropped = 0;
  Clock::duration parseTime{};
  for (auto _ : state) {
    transmitter->setHeld(true);
    const auto t0 = Clock::now();
    for (int i = 0; i < burst; ++i) provider.dispatch(p);
    parseTime += Clock::now() - t0;
    offered += burst;
    transmitter->setHeld(false);
    state.PauseTiming();
    dropped += transmitter->getDroppedCount();
    // What was buffered reaches the client; the rest was dropped.
    for (int i = 0; i < safetyAPIbridge::MAX_BACKLOG && client.read(4); ++i) ++delivered;
    state.ResumeTiming();
  }
  state.counters["delivered_fraction"] = offered > 0 ? static_cast<double>(delivered) / offered : 0.0;
  state.counters["dropped_fraction"] = offered > 0 ? static_cast<double>(dropped) / offered : 0.0;
  state.counters["ns_per_parse_in_burst"] =
      offered > 0 ? std::chrono::duration<double, std::nano>(parseTime).count() / offered : 0.0;
}
BENCHMARK(BM_SafetyApiDropAtTwiceTheBacklog)->Iterations(200);

// The PROFIsafe queue (50) offered 100 messages while the sender is held.
void BM_ProfiSafeDropAtTwiceTheQueue(benchmark::State& state) {
  utility::stopConsoleLogger();
  CountingSender sender;
  profisafebridge::ProfiSafeBridge bridge(sender, 0, "no-such-interface");
  bridge.start();
  if (!waitFor([&] { return bridge.getPort() != 0; })) {
    state.SkipWithError("the bridge does not listen");
    return;
  }
  Client client(bridge.getPort());
  if (!waitFor([&] { return bridge.getClients() == 1; })) {
    state.SkipWithError("no client");
    return;
  }
  lowlevelinterface::RobotDataData message;
  message.setSourceNode(0);
  message.setSourceDevice(2);
  message.setType(profisafebridge::PROFISAFE_TYPE);
  const uint8_t frame[8] = {1, 2, 4, 9, 9, 9, 9, 0};
  std::memcpy(message.getData(), frame, sizeof frame);
  message.setLength(sizeof frame);
  profisafebridge::ClientSender& queue = bridge.getClientSender();
  const int burst = 2 * static_cast<int>(profisafebridge::QUEUE_SIZE);
  uint64_t accepted = 0, offered = 0, delivered = 0;
  for (auto _ : state) {
    queue.setHeld(true);
    for (int i = 0; i < burst; ++i) accepted += queue.push(message) ? 1 : 0;
    offered += burst;
    queue.setHeld(false);
    state.PauseTiming();
    for (size_t i = 0; i < profisafebridge::QUEUE_SIZE && client.read(7); ++i) ++delivered;
    state.ResumeTiming();
  }
  state.counters["accepted_fraction"] = offered > 0 ? static_cast<double>(accepted) / offered : 0.0;
  state.counters["delivered_fraction"] = offered > 0 ? static_cast<double>(delivered) / offered : 0.0;
  bridge.stop();
}
BENCHMARK(BM_ProfiSafeDropAtTwiceTheQueue)->Iterations(50);

// DataScope::sample with four 40-byte controller channels enabled, once per
// simulated receive cycle (every 250 µs here); p99 against the 1 ms cycle.
void BM_ScopeSampleP99(benchmark::State& state) {
  utility::stopConsoleLogger();
  CountingSender sender;
  FakeSoc soc;
  datascope::DataScope scope(sender, nullptr, soc, 0);
  FixedSource sources[4] = {FixedSource(87), FixedSource(90), FixedSource(94), FixedSource(95)};
  for (auto& s : sources) {
    scope.addSerializer(&s);
    scope.getHandler().enableChannel(s.getId());
  }
  scope.start();
  if (!waitFor([&] { return scope.getPort() != 0; })) {
    state.SkipWithError("the data scope does not listen");
    return;
  }
  Client client(scope.getPort());
  client.drainInBackground();
  waitFor([&] { return scope.getClients() == 1; });
  std::vector<double> us;
  us.reserve(4096);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    scope.sample();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(250));
    state.ResumeTiming();
  }
  std::sort(us.begin(), us.end());
  const double p99 = us.empty() ? 0.0 : us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p99_us"] = p99;
  state.counters["p99_of_cycle"] = p99 / 1000.0;
  scope.stop();
}
BENCHMARK(BM_ScopeSampleP99)->Iterations(4000);

// One safety API message from the client until it is on the bus, and one
// board reply from the distribution until the client has it.
void BM_SafetyApiLoopbackLatency(benchmark::State& state) {
  utility::stopConsoleLogger();
  safety::Setup setup(nullptr);
  setup.setSafetyApiFlag(1);
  CountingSender sender;
  dev::datadatareader::DataDataProvider provider;
  safetyAPIbridge::SafetyAPIbridge bridge(sender, &provider, setup, 0);
  bridge.start();
  if (!waitFor([&] { return bridge.getPort() != 0; })) {
    state.SkipWithError("the bridge does not listen");
    return;
  }
  Client client(bridge.getPort());
  if (!waitFor([&] { return !bridge.getTransmitters().empty(); })) {
    state.SkipWithError("no client");
    return;
  }
  const Bytes configuration{1, 0, 0, 0, 0, 0, 0};
  lowlevelinterface::serdes::Package reply = received(0x20, 201, Bytes{1, 2, 3, 4});
  Clock::duration toBus{}, toClient{};
  int64_t n = 0;
  for (auto _ : state) {
    const uint64_t before = sender.count.load();
    const auto t0 = Clock::now();
    client.send(configuration);
    while (sender.count.load() == before) {
      if (Clock::now() - t0 > std::chrono::seconds(1)) break;
    }
    const auto t1 = Clock::now();
    provider.dispatch(reply);
    client.read(4);
    const auto t2 = Clock::now();
    toBus += t1 - t0;
    toClient += t2 - t1;
    ++n;
  }
  if (n > 0) {
    state.counters["client_to_bus_us"] = std::chrono::duration<double, std::micro>(toBus).count() / n;
    state.counters["bus_to_client_us"] = std::chrono::duration<double, std::micro>(toClient).count() / n;
    state.counters["target_us"] = 1000.0;
  }
}
BENCHMARK(BM_SafetyApiLoopbackLatency)->Iterations(500);

// 5000 bytes written to the tool terminal at 115200 baud, no parity, one
// stop bit: the bytes per second that reach the bus against baud/10. Each
// chunk is followed by its pacing sleep, so the rate is taken from the first
// chunk's send to the last one's, over the bytes of every chunk but the last.
void BM_ToolTerminalThroughput(benchmark::State& state) {
  utility::stopConsoleLogger();
  const std::string folder = benchFolder() + "/dev";
  std::filesystem::create_directories(folder);
  FakeTool tool;
  double rate = 0.0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CountingSender sender;
    toolcommunication::ToolCommunicationControl control(sender, nullptr, tool,
                                                        toolcommunication::ToolLinkPaths::under(folder));
    if (!control.hasTerminal()) {
      state.SkipWithError("no pseudo-terminal");
      break;
    }
    control.start();
    const int fd = ::open(control.getSlaveName().c_str(), O_RDWR | O_NOCTTY);
    const Bytes data(5000, 0x55);
    state.ResumeTiming();
    if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) {
      state.SkipWithError("cannot write the terminal");
      break;
    }
    // Every chunk carries a 2-byte count before its data.
    waitFor([&] { return sender.bytes.load() - 2 * sender.count.load() >= data.size(); }, std::chrono::seconds(5));
    state.PauseTiming();
    const double seconds = static_cast<double>(sender.lastNs.load() - sender.firstNs.load()) / 1e9;
    const double paced = static_cast<double>(data.size()) - (static_cast<double>(sender.lastLength.load()) - 2.0);
    if (seconds > 0.0) {
      rate += paced / seconds;
      ++runs;
    }
    ::close(fd);
    control.stop();
    state.ResumeTiming();
  }
  if (runs > 0) {
    state.counters["bytes_per_s"] = rate / runs;
    state.counters["of_baud_over_10"] = rate / runs / (115200.0 / 10.0);
  }
}
BENCHMARK(BM_ToolTerminalThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
