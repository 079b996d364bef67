#pragma once
// Starts the external-axes peer program as a child process for a test or a
// benchmark and talks to it over a socket pair on its standard input and
// output (see ExternalAxesPeer.h for the commands). Every wait is bounded.
// The child ends when the helper goes: its input closes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace external_axes_peer {

class ForkedPeer {
 public:
  struct Outputs {
    std::uint64_t served = 0;
    double targets[6] = {};
    std::int32_t commands[6] = {};
    std::uint64_t echo[6] = {};
  };

  // Runs `program` with `arguments` (for example --layout FILE --segment
  // NAME --sync NAME) and waits for its first line.
  ForkedPeer(const std::string& program, const std::vector<std::string>& arguments) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 0);
      ::dup2(fds[1], 1);
      ::execv(program.c_str(), argv.data());
      static const char failed[] = "error cannot run the peer program\n";
      (void)!::write(1, failed, sizeof failed - 1);
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
    if (pid_ < 0) return;
    greeting_ = readLine(10000).value_or("");
  }

  ~ForkedPeer() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_WR);
    }
    if (pid_ > 0 && !reap(5000)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  // "ok attached segment=NAME created=0|1", or the reason it did not attach.
  const std::string& greeting() const { return greeting_; }
  bool attached() const { return greeting_.rfind("ok attached", 0) == 0; }
  pid_t pid() const { return pid_; }

  // Sends one command and returns its reply line (empty when none came
  // within timeoutMs or the peer is gone).
  std::string request(const std::string& line, int timeoutMs = 10000) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    return readLine(timeoutMs).value_or("");
  }

  // True when the reply begins with "ok".
  bool command(const std::string& line) { return request(line).rfind("ok", 0) == 0; }

  // Waits until the peer has served `n` notifications in all.
  bool awaitServed(std::uint64_t n, int timeoutMs = 10000) {
    return request("await " + std::to_string(n) + " " + std::to_string(timeoutMs), timeoutMs + 5000).rfind("ok", 0) ==
           0;
  }

  std::uint64_t served() {
    const std::string reply = request("served");
    return reply.rfind("ok ", 0) == 0 ? std::strtoull(reply.c_str() + 3, nullptr, 10) : 0;
  }

  // What the peer read from "vk-output" at its last served notification.
  std::optional<Outputs> outputs() {
    const std::string reply = request("outputs");
    if (reply.rfind("ok ", 0) != 0) return std::nullopt;
    Outputs o;
    std::istringstream words(reply.substr(3));
    for (std::string w; words >> w;) {
      const auto eq = w.find('=');
      if (eq == std::string::npos) return std::nullopt;
      const std::string key = w.substr(0, eq);
      std::vector<std::string> values;
      std::istringstream list(w.substr(eq + 1));
      for (std::string v; std::getline(list, v, ',');) values.push_back(v);
      if (key == "served" && values.size() == 1) {
        o.served = std::strtoull(values[0].c_str(), nullptr, 10);
      } else if (values.size() == 6 && (key == "targets" || key == "commands" || key == "echo")) {
        for (int i = 0; i < 6; ++i) {
          if (key == "targets") o.targets[i] = std::strtod(values[i].c_str(), nullptr);
          if (key == "commands") o.commands[i] = static_cast<std::int32_t>(std::strtol(values[i].c_str(), nullptr, 10));
          if (key == "echo") o.echo[i] = std::strtoull(values[i].c_str(), nullptr, 10);
        }
      } else {
        return std::nullopt;
      }
    }
    return o;
  }

  // After "die": waits for the exit; true when the peer exited with 0.
  bool awaitExit(int timeoutMs = 10000) {
    int status = 0;
    if (!reap(timeoutMs, &status)) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::optional<std::string> readLine(int timeoutMs) {
    const std::int64_t until = nowMs() + timeoutMs;
    for (;;) {
      const auto eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      const std::int64_t left = until - nowMs();
      if (left <= 0) return std::nullopt;
      struct pollfd p {fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits up to timeoutMs for the child to exit.
  bool reap(int timeoutMs, int* statusOut = nullptr) {
    if (pid_ <= 0) return true;
    const std::int64_t until = nowMs() + timeoutMs;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        if (statusOut != nullptr) *statusOut = status;
        return true;
      }
      if (nowMs() >= until) return false;
      // The child's end of the socket closes when it exits: wait on that.
      struct pollfd p {fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        char chunk[256];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  static std::int64_t nowMs() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::string greeting_;
};

}  // namespace external_axes_peer
