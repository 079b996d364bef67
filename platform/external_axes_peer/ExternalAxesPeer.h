#pragma once
// A stand-in for the external-axes process on the other side of the
// controller's shared-memory bus, built on the kit stand-in's layer. It
// attaches to the segment that a layout document describes (creating it when
// it does not exist yet), and for each notification of the synchronisation
// channel it reads "vk-output" (target positions, command words, timestamps
// echo), advances the per-axis timestamps of the running axes by one and
// writes "vk-input" (timestamps, actual positions, status and motion status
// words, error codes, privilege sets). Nothing moves without a
// notification, so a test's receive counts are exact.
//
// It is driven by command lines, one reply line each ("ok ..." or
// "error ..."):
//   served                      notifications served so far
//   await N [MS]                reply once N notifications are served
//                               (default: within 10000 ms)
//   outputs                     "ok served=N targets=... commands=... echo=..."
//                               as read at the last served notification
//   trace FILE | trace off      from now on write one line per served
//                               notification to FILE (a new file; a symlink
//                               is refused): the change counter of
//                               "vk-output" (one count per controller send)
//                               and the six target positions read with it,
//                               "N t0,...,t5"; off closes the file
//   run [MASK] | stall [MASK]   advance, or stop advancing, the timestamps
//                               of the axes in MASK (default 0x3f)
//   stamps T0..T5               the current timestamps (written at the next
//                               notification, after the running axes' +1)
//   positions|status|motion|errors|privileges V0..V5
//                               the values written from now on
//   follow 0|1                  an ideal drive: command 0x000F gives status
//                               0x27 (with bits 16 and 17 of the command) and
//                               the actual position follows the target; any
//                               other command gives status 0x40
//   hold segment|sync US        take the group locks of the segment, or the
//                               synchronisation channel's lock, for US
//                               microseconds (0: until release); nothing is
//                               served meanwhile
//   release                     give back what hold took
//   die segment|sync            take the lock(s), reply, and exit at once
//   poison segment              leave the group locks unrecoverable (an
//                               owner died and the next one did not repair
//                               them), as only a faulty peer would
//   quit                        exit
//
// The program external-axes-peer runs this over its standard input and
// output; ForkedPeer.h starts it from a test.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/actin/EcGeneralSharedMemoryLayer.h"
#include "platform/actin/EcShmSyncChannel.h"

namespace external_axes_peer {

struct Options {
  std::string layoutFile;
  // Empty: the document's segment name.
  std::string segmentName;
  std::string syncName = "external_axes_bus_sync";
  // Print the outputs every N served notifications (0: never).
  std::uint64_t printEvery = 0;
  // Keep serving when the command input ends (until a signal ends the
  // program).
  bool serveForever = false;
  // Start with every axis stalled (as after "stall"): no axis turns live,
  // not even for the notifications served before the first command.
  bool stalled = false;
};

class Peer {
 public:
  static constexpr std::uint64_t kLockTimeoutUs = 1000;

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { closeTrace(); }

  // Empty on success, else the reason.
  std::string attach(const Options& options) {
    if (const std::error_code ec = layer_.readFromFile(options.layoutFile))
      return "cannot read the layout " + options.layoutFile + ": " + ec.message();
    if (!options.segmentName.empty()) layer_.setSharedMemorySegmentName(options.segmentName);
    if (const std::error_code ec = layer_.initialize(access_))
      return "cannot attach to the segment " + layer_.segmentName + ": " + ec.message();
    segment_ = layer_.segment();
    const EcShmSegmentLayout& layout = segment_->layout();
    const EcShmSegmentLayout::Group* in = layout.group("vk-input");
    const EcShmSegmentLayout::Group* out = layout.group("vk-output");
    if (in == nullptr || out == nullptr) return "the layout has no vk-input or vk-output group";
    input_ = static_cast<std::size_t>(in - layout.groups.data());
    output_ = static_cast<std::size_t>(out - layout.groups.data());
    try {
      sync_.emplace(options.syncName);
    } catch (const EcInterprocessException& e) {
      return e.what();
    }
    seen_ = sync_->counter();
    if (options.stalled) running_ = 0;
    return {};
  }

  const std::string& segmentName() const { return layer_.segmentName; }
  bool createdSegment() const { return segment_->created(); }
  std::uint64_t served() const { return served_; }
  bool holding() const { return holdingSegment_ || holdingSync_; }
  bool quitRequested() const { return quit_; }
  bool dying() const { return dying_; }

  // Waits up to timeoutUs for a notification not yet served and serves it.
  // Several notifications that came while the peer was busy are served once.
  bool serveNext(std::uint64_t timeoutUs) {
    if (holding() || !sync_->waitPast(seen_, timeoutUs)) return false;
    if (segment_->lockGroup(output_, 100 * kLockTimeoutUs)) return false;
    get("TargetPositions", output_, outputs_.targets);
    get("CommandWords", output_, outputs_.commands);
    get("TimeStampsEcho", output_, outputs_.echo);
    // Read under the lock with the values: which send wrote them.
    const std::uint64_t sends = segment_->changeCounter(output_);
    segment_->unlockGroup(output_);
    if (trace_ != nullptr) {
      std::fprintf(trace_, "%" PRIu64, sends);
      for (int i = 0; i < 6; ++i) std::fprintf(trace_, "%c%.17g", i ? ',' : ' ', outputs_.targets[i]);
      std::fputc('\n', trace_);
    }
    if (follow_) {
      for (int i = 0; i < 6; ++i) {
        const std::int32_t command = outputs_.commands[i];
        const bool enable = (command & 0xFFFF) == 0x000F;
        status_[i] = enable ? 0x27 | (command & 0x30000) : 0x40;
        motion_[i] = static_cast<std::uint32_t>(status_[i]);
        if (enable) positions_[i] = outputs_.targets[i];
      }
    }
    for (int i = 0; i < 6; ++i)
      if (running_ & (1u << i)) ++stamps_[i];
    if (segment_->lockGroup(input_, 100 * kLockTimeoutUs)) return false;
    put("TimeStamps", stamps_);
    put("ActualPositions", positions_);
    put("StatusWords", status_);
    put("MotionStatusWords", motion_);
    put("AxisErrorCodes", errors_);
    put("PrivilegeSets", privileges_);
    segment_->bumpChangeCounter(input_);
    segment_->unlockGroup(input_);
    ++served_;
    return true;
  }

  // Releases a hold whose time is up.
  void tick() {
    if (holding() && holdUntilNs_ != 0 && nowNs() >= holdUntilNs_) release();
  }

  // Carries out one command; none when the reply comes later (await).
  std::optional<std::string> execute(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (verb.empty()) return "error empty command";
    if (verb == "served" && args.empty()) return "ok " + std::to_string(served_);
    if (verb == "await" && (args.size() == 1 || args.size() == 2)) {
      std::uint64_t target = 0, ms = 10000;
      if (!parse(args[0], target) || (args.size() == 2 && !parse(args[1], ms))) return "error bad number";
      awaitTarget_ = target;
      awaitUntilNs_ = nowNs() + ms * 1000000u;
      awaiting_ = true;
      return pollAwait();
    }
    if (verb == "outputs" && args.empty()) return "ok " + describeOutputs();
    if (verb == "trace" && args.size() == 1) {
      closeTrace();
      if (args[0] == "off") return "ok";
      const int fd = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return "error cannot create " + args[0] + ": " + std::strerror(errno);
      trace_ = ::fdopen(fd, "w");
      if (trace_ == nullptr) {
        ::close(fd);
        return "error cannot open " + args[0];
      }
      return "ok";
    }
    if ((verb == "run" || verb == "stall") && args.size() <= 1) {
      std::uint64_t mask = 0x3F;
      if (!args.empty() && !parse(args[0], mask)) return "error bad mask";
      running_ = verb == "run" ? (running_ | (mask & 0x3F)) : (running_ & ~(mask & 0x3F));
      return "ok";
    }
    if (verb == "stamps") return setSix(args, stamps_);
    if (verb == "positions") return setSix(args, positions_);
    if (verb == "status") return setSix(args, status_);
    if (verb == "motion") return setSix(args, motion_);
    if (verb == "errors") return setSix(args, errors_);
    if (verb == "privileges") return setSix(args, privileges_);
    if (verb == "follow" && args.size() == 1 && (args[0] == "0" || args[0] == "1")) {
      follow_ = args[0] == "1";
      return "ok";
    }
    if (verb == "hold" && args.size() == 2) {
      std::uint64_t us = 0;
      if (!parse(args[1], us)) return "error bad time";
      if (holding()) return "error already holding";
      if (!(args[0] == "segment" ? lockSegment() : args[0] == "sync" ? lockSync() : false))
        return "error cannot lock " + args[0];
      holdUntilNs_ = us == 0 ? 0 : nowNs() + us * 1000u;
      return "ok held";
    }
    if (verb == "release" && args.empty()) {
      release();
      return "ok";
    }
    if (verb == "die" && args.size() == 1 && (args[0] == "segment" || args[0] == "sync")) {
      if (!holding() && !(args[0] == "segment" ? lockSegment() : lockSync())) return "error cannot lock " + args[0];
      dying_ = true;
      return "ok dying";
    }
    if (verb == "poison" && args.size() == 1 && args[0] == "segment") {
      if (holding()) return "error holding";
      return poisonSegmentLocks() ? "ok" : "error cannot poison";
    }
    if (verb == "quit" && args.empty()) {
      quit_ = true;
      return "ok bye";
    }
    return "error unknown command: " + line;
  }

  // The reply to a pending await once it is due.
  std::optional<std::string> pollAwait() {
    if (!awaiting_) return std::nullopt;
    if (served_ >= awaitTarget_) {
      awaiting_ = false;
      return "ok " + std::to_string(served_);
    }
    if (nowNs() >= awaitUntilNs_) {
      awaiting_ = false;
      return "error timeout " + std::to_string(served_);
    }
    return std::nullopt;
  }

  std::string describeOutputs() const {
    std::string s = "served=" + std::to_string(served_) + " targets=";
    char number[40];
    for (int i = 0; i < 6; ++i) {
      std::snprintf(number, sizeof number, "%s%.17g", i ? "," : "", outputs_.targets[i]);
      s += number;
    }
    s += " commands=";
    for (int i = 0; i < 6; ++i) s += (i ? "," : "") + std::to_string(outputs_.commands[i]);
    s += " echo=";
    for (int i = 0; i < 6; ++i) s += (i ? "," : "") + std::to_string(outputs_.echo[i]);
    return s;
  }

 private:
  struct Outputs {
    double targets[6] = {};
    std::int32_t commands[6] = {};
    std::uint64_t echo[6] = {};
  };

  static std::uint64_t nowNs() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
  }

  static bool parse(const std::string& text, std::uint64_t& v) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
  }
  static bool parse(const std::string& text, std::int32_t& v) {
    errno = 0;
    char* end = nullptr;
    const long long x = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || x < INT32_MIN || x > UINT32_MAX) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(x));  // 0xFFFFFFFF is -1
    return true;
  }
  static bool parse(const std::string& text, std::uint32_t& v) {
    std::uint64_t x = 0;
    if (!parse(text, x) || x > UINT32_MAX) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
  static bool parse(const std::string& text, double& v) {
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
  }

  template <class T>
  static std::string setSix(const std::vector<std::string>& args, T (&target)[6]) {
    if (args.size() != 6) return "error six values expected";
    T values[6];
    for (int i = 0; i < 6; ++i)
      if (!parse(args[i], values[i])) return "error bad value " + args[i];
    std::memcpy(target, values, sizeof values);
    return "ok";
  }

  template <class T>
  void put(const char* key, const T (&values)[6]) {
    const auto* e = segment_->layout().element(segment_->layout().groups[input_], key);
    if (e != nullptr) std::memcpy(segment_->base() + e->offset, values, std::min<std::size_t>(e->maxBytes, sizeof values));
  }
  template <class T>
  void get(const char* key, std::size_t group, T (&values)[6]) {
    const auto* e = segment_->layout().element(segment_->layout().groups[group], key);
    if (e != nullptr) std::memcpy(values, segment_->base() + e->offset, std::min<std::size_t>(e->maxBytes, sizeof values));
  }

  void closeTrace() {
    if (trace_ != nullptr) std::fclose(trace_);
    trace_ = nullptr;
  }

  bool lockSegment() {
    const std::size_t groups = segment_->layout().groups.size();
    for (std::size_t g = 0; g < groups; ++g) {
      if (segment_->lockGroup(g, 1000000)) {
        while (g-- > 0) segment_->unlockGroup(g);
        return false;
      }
    }
    holdingSegment_ = true;
    return true;
  }
  bool lockSync() {
    holdingSync_ = sync_->lock(1000000);
    return holdingSync_;
  }
  void release() {
    if (holdingSegment_)
      for (std::size_t g = 0; g < segment_->layout().groups.size(); ++g) segment_->unlockGroup(g);
    if (holdingSync_) sync_->unlock();
    holdingSegment_ = holdingSync_ = false;
    holdUntilNs_ = 0;
  }

  // A child takes the group locks and dies; the peer takes them over and
  // gives them back without repairing them, so that every later lock fails
  // as not recoverable.
  bool poisonSegmentLocks() {
    std::vector<pthread_mutex_t*> locks;
    for (const auto& g : segment_->layout().groups)
      locks.push_back(reinterpret_cast<pthread_mutex_t*>(segment_->base() + g.mutexOffset));
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      for (pthread_mutex_t* m : locks) pthread_mutex_lock(m);
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    bool ok = true;
    for (pthread_mutex_t* m : locks) {
      if (pthread_mutex_lock(m) != EOWNERDEAD) ok = false;
      pthread_mutex_unlock(m);
    }
    return ok;
  }

  EcDataAccessLayer access_;
  EcGeneralSharedMemoryLayer layer_;
  EcShmSegment* segment_ = nullptr;
  std::size_t input_ = 0;
  std::size_t output_ = 0;
  std::optional<EcShmSyncChannel> sync_;
  std::uint64_t seen_ = 0;
  std::uint64_t served_ = 0;
  Outputs outputs_;
  std::uint64_t stamps_[6] = {};
  double positions_[6] = {};
  std::int32_t status_[6] = {};
  std::uint32_t motion_[6] = {};
  std::int32_t errors_[6] = {};
  std::uint64_t privileges_[6] = {};
  unsigned running_ = 0x3F;
  bool follow_ = false;
  bool holdingSegment_ = false;
  bool holdingSync_ = false;
  std::uint64_t holdUntilNs_ = 0;
  bool awaiting_ = false;
  std::uint64_t awaitTarget_ = 0;
  std::uint64_t awaitUntilNs_ = 0;
  bool dying_ = false;
  bool quit_ = false;
  std::FILE* trace_ = nullptr;
};

// Writes the whole line and a line feed; false when the other end is gone.
inline bool writeLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The peer's loop over command lines read from `in`, replies written to
// `out`. Returns the exit status.
inline int run(const Options& options, int in, int out) {
  Peer peer;
  if (const std::string error = peer.attach(options); !error.empty()) {
    writeLine(out, "error " + error);
    return 2;
  }
  writeLine(out, "ok attached segment=" + peer.segmentName() + " created=" + (peer.createdSegment() ? "1" : "0"));
  std::string pending;
  bool inputOpen = true;
  std::uint64_t printed = 0;
  for (;;) {
    if (inputOpen) {
      struct pollfd p {in, POLLIN, 0};
      if (::poll(&p, 1, peer.holding() ? 1 : 0) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n > 0) {
          pending.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          inputOpen = false;
          if (!options.serveForever) return 0;
        }
      }
    } else if (peer.holding()) {
      ::usleep(1000);
    }
    for (std::size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (const auto reply = peer.execute(line)) {
        if (!writeLine(out, *reply)) return 0;
      }
      if (peer.dying()) ::_exit(0);
      if (peer.quitRequested()) return 0;
    }
    if (pending.size() > 65536) pending.clear();  // no line that long is a command
    peer.tick();
    if (peer.serveNext(2000) && options.printEvery != 0 && peer.served() >= printed + options.printEvery) {
      printed = peer.served();
      if (!writeLine(out, "cycle " + peer.describeOutputs())) return 0;
    }
    if (const auto reply = peer.pollAwait()) {
      if (!writeLine(out, *reply)) return 0;
    }
  }
}

}  // namespace external_axes_peer
