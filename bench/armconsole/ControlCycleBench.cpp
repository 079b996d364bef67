// The console daemon's per-cycle work and its two streams:
//   BM_ControlCycle     draining the request mailbox, publishing the arm's
//                       snapshot, the six joint views' updateControl, filling
//                       the status message and pushing it to a connected
//                       client; p50, p99 and max per cycle in microseconds
//   BM_SlowClientStream 500 status messages (357 bytes) per second for two
//                       seconds to a client that reads 16 KiB/s: messages that
//                       arrive per second, pushes dropped as "behind" (none
//                       while the kernel's send buffer still takes them)
//   BM_DriverMessageBurst / BM_OwnLogBurst
//                       a burst into the driver-message queue (256 records)
//                       and into the program's log queue (150 records): lines
//                       per second the log threads write and the messages the
//                       full pools dropped
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/ControlData.h"
#include "armconsole/console/JointView.h"
#include "armconsole/log/LogThreads.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "utility/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The vector comes in by value, so sorting leaves the caller's samples in their order. The index
// is p times the size, rounded down and capped at the last element: p = 0.50 of 20000 samples
// picks index 10000, and p = 1.0 would pick the last one instead of running past the end. No
// samples give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// A loopback client of the control port, reading at most bytesPerSecond
// (0: as fast as it can).
class Client {
 public:
  Client(uint16_t port, long bytesPerSecond) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (bytesPerSecond > 0) {
      // The receive buffer is set before connect, because TCP settles its window scaling during
      // the handshake. Keeping it small makes unread data back up towards the sender soon, instead
      // of collecting on this side.
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect no reader thread exists and received() stays 0; the destructor
    // therefore checks joinable() before it joins.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
    reader_ = std::thread([this, bytesPerSecond] {
      char buffer[8192];
      // One read per 10 ms pause makes about 100 reads a second, so each may take a hundredth of
      // the rate: 16384 / 100 = 163 bytes, at most some 16300 bytes a second.
      const size_t chunk = bytesPerSecond > 0 ? static_cast<size_t>(bytesPerSecond / 100) : sizeof(buffer);
      while (running_.load()) {
        const ssize_t n = ::recv(fd_, buffer, std::min(chunk, sizeof(buffer)), 0);
        // Zero means the other side closed the connection, a negative value an error or the
        // destructor's shutdown; each ends the thread.
        if (n <= 0) break;
        received_.fetch_add(n);
        if (bytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Client() {
    // The order matters: clearing the flag stops the loop, shutdown wakes a reader blocked in
    // recv, and the descriptor is closed only after the join, so the thread never reads from a
    // closed or reused number.
    running_.store(false);
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  long received() const { return received_.load(); }

 private:
  int fd_;
  std::atomic<bool> running_{true};
  std::atomic<long> received_{0};
  std::thread reader_;
};

// The members are built in the order they are declared: arm and machine take parts of fake, and
// the views refer to arm, so fake must stay first and arm ahead of views. Destruction runs the
// other way round.
struct Daemon {
  logger::arm::test::FakeArm fake;
  logger::arm::Arm arm{fake.devices(), {2, 2, 1, 0, 0, 0}};
  logger::PowerStateMachine machine{fake.link};
  std::vector<std::unique_ptr<logger::JointView>> views;
  logger::netcontrol::ControlSocket socket{nullptr, 0, INADDR_LOOPBACK};
  math::Vector6d out{};
  logger::netcontrol::ControlDataMessage message;

  Daemon() {
    fake.robotMode.mode = 7;
    fake.joints.modes = {253, 253, 253, 253, 253, 253};
    for (int i = 0; i < 6; ++i) views.push_back(std::make_unique<logger::JointView>(arm, static_cast<uint8_t>(i)));
    // The constructor returns only once the socket reports a port other than 0, since clients
    // connect to that port straight afterwards.
    socket.start();
    while (socket.getListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void cycle() {
    arm.drainRequests(&machine);
    arm.publishSnapshot();
    machine.cycle(false).robotMode(fake.robotMode.mode);
    for (auto& v : views) v->updateControl(out, 7);
    // The message is filled from the snapshot published earlier in this same cycle; publishing
    // later would send the previous cycle's values.
    logger::fillControlData(arm.snapshot(), message);
    socket.pushData(message);
  }
};

// A client's connect can succeed before the daemon has accepted it, hence the polling. The wait
// ends after 5 seconds even without a client, and the caller is not told.
void waitForClient(const logger::netcontrol::ControlSocket& socket) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!socket.hasClient() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_ControlCycle(benchmark::State& state) {
  utility::stopConsoleLogger();
  Daemon d;
  Client client(d.socket.getListeningPort(), 0);
  waitForClient(d.socket);
  d.fake.setMeasured(0, 1.0, 0, 0.0);
  d.arm.publishSnapshot();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  int i = 0;
  for (auto _ : state) {
    // i is already incremented when the target is chosen: the calls at i = 1, 401 and 801 set 3.0,
    // 1.0 and 3.0, so each new target differs from the last.
    if (i++ % 400 == 0) d.views[0]->setTargetPosition(i % 800 == 1 ? 3.0f : 1.0f);  // keep a ramp running
    const auto t0 = Clock::now();
    d.cycle();
    const auto t1 = Clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // The transmitter keeps up at the arm's 2 ms pace, not at full speed.
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // These figures cover d.cycle() alone; the target changes and the pauses fall outside t0 to t1,
  // though the framework's own time per iteration includes them.
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = micros.empty() ? 0.0 : *std::max_element(micros.begin(), micros.end());
}
BENCHMARK(BM_ControlCycle)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_SlowClientStream(benchmark::State& state) {
  utility::stopConsoleLogger();
  for (auto _ : state) {
    // The daemon is declared before the client, so the client disconnects and joins its reader
    // while the socket still exists.
    Daemon d;
    Client client(d.socket.getListeningPort(), 16 * 1024);
    waitForClient(d.socket);
    utility::LogCapture capture;
    const auto start = Clock::now();
    for (int k = 0; k < 1000; ++k) {
      d.cycle();
      // Each deadline is counted from the start, so delays do not add up: cycle k = 0 ends at 2 ms
      // and k = 999 at 2 s. A late cycle is followed by shorter waits until the pace is regained.
      std::this_thread::sleep_until(start + std::chrono::microseconds(2000 * (k + 1)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["pushed_per_s"] = 1000.0 / seconds;
    // Bytes are turned into messages by the message size, so a partly received message counts as a
    // fraction. At 16300 bytes a second the client can take about 45 of the 500 messages pushed.
    state.counters["received_msgs_per_s"] = static_cast<double>(client.received()) / 357.0 / seconds;
    // Drops are counted by the text of the log line, so this text must match the one the socket
    // logs.
    state.counters["dropped_behind"] = static_cast<double>(capture.count("Client is behind"));
  }
}
BENCHMARK(BM_SlowClientStream)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string benchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/armconsole-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

void BM_DriverMessageBurst(benchmark::State& state) {
  constexpr int kBurst = 20000;
  for (auto _ : state) {
    // The queue must outlive the handler, which holds a pointer to it.
    logger::DriverMessageHandler::Queue queue(256);
    logger::DriverMessageHandler handler(&queue, benchFolder());
    int dropped = 0;
    const auto start = Clock::now();
    for (int k = 0; k < kBurst; ++k) {
      message::RobotDriverMessage* m = queue.getEmpty();
      // The burst never waits for a free record: an empty pool costs this message, and the loop
      // goes on with the next.
      if (m == nullptr) {
        ++dropped;
        continue;
      }
      m->setError(static_cast<uint64_t>(k), 3, 2, 150, static_cast<uint32_t>(k));
      queue.pushFilled(m);
    }
    // Stopping comes before the clock and the count are read, so the time stop() takes is part of
    // the rate.
    handler.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["lines_per_s"] = handler.messageCount() / seconds;
    state.counters["dropped"] = dropped;
  }
}
BENCHMARK(BM_DriverMessageBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OwnLogBurst(benchmark::State& state) {
  constexpr int kBurst = 20000;
  for (auto _ : state) {
    utility::stopConsoleLogger();
    logger::LoggerLogHandler handler(benchFolder());
    const auto start = Clock::now();
    for (int k = 0; k < kBurst; ++k) utility::log(utility::LOG_INFO, "burst line %d", k);
    handler.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["lines_per_s"] = handler.messageCount() / seconds;
    // The drops are found by subtraction: 19000 lines counted out of 20000 logged would give 1000.
    state.counters["dropped"] = kBurst - static_cast<double>(handler.messageCount());
  }
}
BENCHMARK(BM_OwnLogBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
