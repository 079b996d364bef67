#pragma once
// Peers of the script services' tests, header-only:
//   LineProcess     a child process spoken to in lines over its standard
//                   input and output (the stand-in EtherNet/IP adapter, the
//                   Python XML-RPC server)
//   AdapterProcess  the stand-in adapter attached to a segment
//   PythonXmlRpc    Python's xmlrpc.server on 127.0.0.1, an ephemeral port
//   PstreamPeer     xmlrpc-c's packet-stream server on one connection, in a
//                   thread of the test
//   TaskStack       a stack laid out as the method-call dispatcher lays a
//                   method call out, for calling task functions directly

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_pstream.hpp>

#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

extern char** environ;

namespace servicestest {

class LineProcess {
 public:
  explicit LineProcess(const std::vector<std::string>& argv) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~LineProcess() { stop(); }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  // The next line (without its line feed); "" after the time-out or at the
  // end of the output.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::string();
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("child input closed");
    }
  }

  std::string command(const std::string& line) {
    writeLine(line);
    return readLine();
  }

  void stop() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      // Closing the input ends both peers; a child that hangs is killed.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A segment name unique to the test process.
inline std::string uniqueSegmentName(const std::string& base) {
  static std::atomic<int> counter{0};
  return base + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The stand-in adapter attached to the segment as the side opposite to a
// controller instance of `controllerMode` (0 reader, 1 writer).
class AdapterProcess {
 public:
  AdapterProcess(const std::string& name, std::uint32_t size, std::int32_t controllerMode)
      : process_({EIP_ADAPTER_PROGRAM, name, std::to_string(size), controllerMode == 1 ? "secondary" : "primary"}) {
    const std::string first = process_.readLine();
    if (first != "ready") throw std::runtime_error("the stand-in adapter did not attach: " + first);
  }
  std::string command(const std::string& line) { return process_.command(line); }
  std::uint32_t counter() {
    const std::string reply = command("counter");
    if (reply.rfind("ok ", 0) != 0) throw std::runtime_error("adapter: " + reply);
    return static_cast<std::uint32_t>(std::stoul(reply.substr(3)));
  }
  void quit() {
    process_.command("quit");
    process_.stop();
  }

 private:
  LineProcess process_;
};

class PythonXmlRpc {
 public:
  PythonXmlRpc() : process_({"/usr/bin/python3", XMLRPC_PEER_SCRIPT}) {
    const std::string line = process_.readLine();
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("the Python XML-RPC server did not start: " + line);
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/RPC2";
  }

 private:
  LineProcess process_;
  std::uint16_t port_ = 0;
};

// Serves one packet-stream connection: "echo" (its parameters as an
// array), "i8" (a 64-bit integer), "dateTime" (a dateTime) and "fault"
// (fault 7 "pstream fault").
class PstreamPeer {
 public:
  PstreamPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("pstream listener failed");
    }
    port_ = ntohs(address.sin_port);
    registry_.addMethod("echo", xmlrpc_c::methodPtr(new Echo));
    registry_.addMethod("i8", xmlrpc_c::methodPtr(new I8));
    registry_.addMethod("dateTime", xmlrpc_c::methodPtr(new DateTime));
    registry_.addMethod("fault", xmlrpc_c::methodPtr(new Fault));
    thread_ = std::thread([this] { serve(); });
  }
  ~PstreamPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  struct Echo : xmlrpc_c::method {
    void execute(const xmlrpc_c::paramList& parameters, xmlrpc_c::value* result) override {
      std::vector<xmlrpc_c::value> values;
      for (unsigned i = 0; i < parameters.size(); ++i) values.push_back(parameters[i]);
      *result = xmlrpc_c::value_array(values);
    }
  };
  struct I8 : xmlrpc_c::method {
    void execute(const xmlrpc_c::paramList&, xmlrpc_c::value* result) override {
      *result = xmlrpc_c::value_i8(static_cast<xmlrpc_int64>(1) << 40);
    }
  };
  struct DateTime : xmlrpc_c::method {
    void execute(const xmlrpc_c::paramList&, xmlrpc_c::value* result) override {
      *result = xmlrpc_c::value_datetime(static_cast<time_t>(0));
    }
  };
  struct Fault : xmlrpc_c::method {
    void execute(const xmlrpc_c::paramList&, xmlrpc_c::value*) override {
      throw xmlrpc_c::fault("pstream fault", static_cast<xmlrpc_c::fault::code_t>(7));
    }
  };

  void serve() {
    int connection = -1;
    while (!stop_.load() && connection < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (connection < 0) return;
    // The packet stream writes a reply in pieces; without no-delay each
    // reply would wait for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
      xmlrpc_c::serverPstreamConn server(
          xmlrpc_c::serverPstreamConn::constrOpt().registryP(&registry_).socketFd(connection));
      bool eof = false;
      while (!eof && !stop_.load()) {
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        server.runOnce(&eof);
      }
    } catch (const std::exception&) {
    }
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  xmlrpc_c::registry registry_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A task stack holding the frame of instance.names(arguments...) as a
// method executor finds it; the arguments are pushed by the caller's
// function, the first argument last (on top).
class TaskStack {
 public:
  explicit TaskStack(runtime::Program& program) : program_(program), stack_("TASK", program.getStrings(), 0x40000, false) {}
  runtime::ValueStack& stack() { return stack_; }

  // pushArguments pushes the arguments, the last one first.
  template <class PushArguments, class PushInstance>
  void frame(const std::vector<std::string>& names, std::int32_t argumentCount, PushArguments pushArguments,
             PushInstance pushInstance) {
    stack_.pop(stack_.size());
    pushArguments(stack_);
    stack_.pushInt(argumentCount);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      stack_.pushInt(static_cast<std::int32_t>(program_.internString(*it)));
    }
    stack_.pushInt(static_cast<std::int32_t>(names.size()));
    pushInstance(stack_);
  }

 private:
  runtime::Program& program_;
  runtime::ValueStack stack_;
};

}  // namespace servicestest
