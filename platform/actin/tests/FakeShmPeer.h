#pragma once
// A fake of the process on the other side of a shared-memory bus, forked
// from the test. It attaches to the segment with the same layout document,
// and each time the synchronisation channel is notified (or every
// millisecond while nothing notifies) it advances its per-axis timestamps
// and writes its inputs into the "vk-input" group. It can be told to stall
// (stop advancing the timestamps), to hold both group locks, to release
// them, or to die while holding them.
//
// The test reads "vk-output" through its own layer; the peer only writes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/actin/EcGeneralSharedMemoryLayer.h"
#include "platform/actin/EcShmSyncChannel.h"

namespace kit_test {

class FakeShmPeer {
 public:
  enum class Command : char { Run = 'r', Stall = 's', HoldLocks = 'h', ReleaseLocks = 'l', Die = 'd' };

  // What the peer writes into "vk-input" besides the timestamps.
  struct Inputs {
    double actualPositions[6] = {};
    std::int32_t statusWords[6] = {};
    std::uint32_t motionStatusWords[6] = {};
    std::int32_t axisErrorCodes[6] = {};
    std::uint64_t privilegeSets[6] = {};
  };

  // Forks the peer; it has attached (or failed to) when this returns.
  FakeShmPeer(const std::string& layout, const std::string& segment, const std::string& sync, const Inputs& inputs) {
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toPeer[1]);
      ::close(fromPeer[0]);
      ::_exit(runPeer(layout, segment, sync, inputs, toPeer[0], fromPeer[1]));
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    commands_ = toPeer[1];
    acks_ = fromPeer[0];
    attached_ = awaitAck();
  }

  ~FakeShmPeer() {
    if (pid_ <= 0) return;
    ::close(commands_);  // the peer ends when its command pipe closes
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(2000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(acks_);
  }

  FakeShmPeer(const FakeShmPeer&) = delete;
  FakeShmPeer& operator=(const FakeShmPeer&) = delete;

  bool attached() const { return attached_; }

  // Sends a command and waits until the peer has carried it out.
  bool command(Command c) {
    const char byte = static_cast<char>(c);
    return ::write(commands_, &byte, 1) == 1 && awaitAck();
  }

  // Waits until the peer has exited (after Die); true when it exited cleanly.
  bool awaitExit() {
    int status = 0;
    const bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    ::close(commands_);
    ::close(acks_);
    return ok;
  }

 private:
  bool awaitAck() {
    struct pollfd p {acks_, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 10000) == 1 && ::read(acks_, &byte, 1) == 1 && byte == 'k';
  }

  static int runPeer(const std::string& layout, const std::string& segment, const std::string& sync,
                     const Inputs& inputs, int commands, int acks) {
    EcGeneralSharedMemoryLayer layer;
    EcDataAccessLayer access;
    if (layer.readFromText(layout)) return 10;
    layer.setSharedMemorySegmentName(segment);
    if (layer.initialize(access)) return 11;
    EcShmSyncChannel channel(sync);
    auto* s = const_cast<EcShmSegment*>(layer.segment());
    const auto* in = s->layout().group("vk-input");
    if (in == nullptr) return 12;
    const std::size_t g = static_cast<std::size_t>(in - s->layout().groups.data());
    const auto put = [&](const char* key, const void* values, std::size_t bytes) {
      if (const auto* e = s->layout().element(*in, key); e != nullptr && e->maxBytes >= bytes)
        std::memcpy(s->base() + e->offset, values, bytes);
    };
    std::uint64_t stamps[6] = {};
    bool stalled = false;
    bool holding = false;
    const auto ack = [&] { return ::write(acks, "k", 1) == 1; };
    if (!ack()) return 13;
    for (;;) {
      struct pollfd p {commands, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        char c = 0;
        if (::read(commands, &c, 1) != 1) return 0;  // the test closed the pipe
        switch (static_cast<Command>(c)) {
          case Command::Run: stalled = false; break;
          case Command::Stall: stalled = true; break;
          case Command::HoldLocks:
            if (!holding)
              for (std::size_t i = 0; i < s->layout().groups.size(); ++i) (void)s->lockGroup(i, 1000000);
            holding = true;
            break;
          case Command::ReleaseLocks:
            if (holding)
              for (std::size_t i = 0; i < s->layout().groups.size(); ++i) s->unlockGroup(i);
            holding = false;
            break;
          case Command::Die:
            if (!holding)
              for (std::size_t i = 0; i < s->layout().groups.size(); ++i) (void)s->lockGroup(i, 1000000);
            (void)ack();
            ::_exit(0);
        }
        if (!ack()) return 14;
      }
      (void)channel.wait(1000);
      if (holding) continue;
      if (!stalled)
        for (auto& t : stamps) ++t;
      if (s->lockGroup(g, 1000)) continue;
      put("TimeStamps", stamps, sizeof stamps);
      put("ActualPositions", inputs.actualPositions, sizeof inputs.actualPositions);
      put("StatusWords", inputs.statusWords, sizeof inputs.statusWords);
      put("MotionStatusWords", inputs.motionStatusWords, sizeof inputs.motionStatusWords);
      put("AxisErrorCodes", inputs.axisErrorCodes, sizeof inputs.axisErrorCodes);
      put("PrivilegeSets", inputs.privilegeSets, sizeof inputs.privilegeSets);
      s->bumpChangeCounter(g);
      s->unlockGroup(g);
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int acks_ = -1;
  bool attached_ = false;
};

}  // namespace kit_test
