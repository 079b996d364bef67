// Round trips over loopback through net::ServerSocket (1 KB frame each way,
// against plain POSIX send/recv on the same kind of connection as the
// reference), and a locked write + read of a shared-memory segment.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "shared_memory/SharedMemoryResource.h"

namespace {

// Times a frame's trip to an echo thread and back, once through net::ServerSocket and once through
// raw calls on the same kind of EchoPair, so that only the near side differs. The shared-memory
// run stays in one thread. Both ends must use this one length, because the echo answers only after
// a whole frame has arrived.
constexpr std::size_t kFrame = 1024;

// Listener, connection and client on 127.0.0.1; an echo thread on the client
// side sends every frame straight back.
struct EchoPair {
  EchoPair() : listener(false, "BenchListener", 0, INADDR_LOOPBACK), connection(false, "BenchConnection") {
    // The client can connect before accept() is called on the same thread, because the kernel
    // completes the handshake for a listening socket.
    client.create(true, false);
    client.connect("127.0.0.1", listener.getLocalPort());
    listener.accept(&connection);
    // Without this, Nagle's algorithm could hold back small segments and the run would time that
    // delay.
    connection.getSocket().setTcpNoDelay(true);
    // Started last, once both ends are connected, because the thread uses client at once.
    echo = std::thread([this] {
      char buffer[kFrame];
      for (;;) {
        const int32_t n = client.recv_exact(buffer, kFrame);
        if (n <= 0 || !client.sendall(buffer, kFrame)) return;
      }
    });
  }
  ~EchoPair() {
    ::shutdown(connection.getSocket().getFd(), SHUT_RDWR);
    // The shutdown above ends the blocked recv_exact; without it this join would wait forever.
    // Members are destroyed only after the thread has finished.
    echo.join();
  }

  net::ServerSocket listener;
  net::Socket client;
  net::ServerSocket connection;
  std::thread echo;
};

void BM_ServerSocketRoundTrip(benchmark::State& state) {
  EchoPair pair;
  char out[kFrame] = {};
  char in[kFrame];
  for (auto _ : state) {
    pair.connection.sendall(out, kFrame);
    // TCP may deliver a frame in pieces, for example 600 and then 424 bytes, so the bytes are
    // counted up to 1024.
    std::size_t got = 0;
    while (got < kFrame) got += static_cast<std::size_t>(pair.connection.recv(in + got, kFrame - got, 1));
    benchmark::DoNotOptimize(in[0]);
  }
}
BENCHMARK(BM_ServerSocketRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PosixRoundTrip(benchmark::State& state) {
  EchoPair pair;
  const int fd = pair.connection.getSocket().getFd();
  char out[kFrame] = {};
  char in[kFrame];
  for (auto _ : state) {
    ::send(fd, out, kFrame, MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < kFrame) got += static_cast<std::size_t>(::recv(fd, in + got, kFrame - got, 0));
    benchmark::DoNotOptimize(in[0]);
  }
}
BENCHMARK(BM_PosixRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SharedMemoryWriteRead(benchmark::State& state) {
  // The process id keeps benchmarks running at the same time on separate segments.
  const std::string name = "vkbench_" + std::to_string(::getpid());
  auto resource = shared_memory::SharedMemoryResource::create(name, kFrame, true, false, 1);
  uint8_t value = 0;
  for (auto _ : state) {
    {
      // The inner scope destroys the writer, and with it its lock, before the reader is requested.
      auto writer = resource->getWriter(1000000);
      *writer->at(0) = ++value;
      writer->incrementChangeCounter();
    }
    auto reader = resource->getReader(1000000);
    benchmark::DoNotOptimize(*reader->at(0));
    benchmark::DoNotOptimize(reader->getChangeCounter());
  }
}
BENCHMARK(BM_SharedMemoryWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace
