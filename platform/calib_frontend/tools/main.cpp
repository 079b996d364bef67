// calib-frontend: plays the operator of a calibration on the back end's
// port, from a step script (a file, or standard input), one step a line:
//
//   connect HOST PORT SECONDS
//   controller PATH                the controller stand-in's control socket
//   question PART RESPONSE [LINE]  answer questions holding PART (after
//                                  sending LINE to the controller stand-in)
//   hosts HOST1 HOST2
//   request SUB-TYPE [INT...]
//   wait-code CODE TEXT SECONDS    a coded message (CODE decimal or 0x..)
//   wait-result KIND SECONDS       a result message of the kind
//   wait-count TEXT N SECONDS      a coded message TEXT with code >= N
//   wait-then FIRST CODE TEXT SECONDS  a coded message CODE that follows
//                                  one with FIRST (both with TEXT)
//   mark                           later waits look only at later messages
//   dump                           every message so far, one a line
//
// Exits 0 when every step succeeded, else 1 after naming the failed step.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/calib_frontend/CalibFrontend.h"

namespace {

std::string controllerPath;

// Sends one control line to the controller stand-in and waits for its "ok".
bool tellController(const std::string& line) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (controllerPath.size() >= sizeof sa.sun_path) {
    ::close(s);
    return false;
  }
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", controllerPath.c_str());
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  const std::string text = line + "\n";
  ok = ok && ::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  std::string reply;
  char c = 0;
  while (ok && ::recv(s, &c, 1, 0) == 1 && c != '\n') reply += c;
  ::close(s);
  return ok && reply == "ok";
}

int32_t number(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1]);
    if (!file) {
      std::cerr << "calib-frontend: cannot read " << argv[1] << "\n";
      return 1;
    }
  }
  std::istream& script = argc > 1 ? static_cast<std::istream&>(file) : std::cin;
  std::unique_ptr<calibFrontend::frontEnd> f;
  std::string line;
  int lineNumber = 0;
  size_t mark = 0;
  while (std::getline(script, line)) {
    ++lineNumber;
    std::istringstream in(line);
    std::string step;
    if (!(in >> step) || step[0] == '#') continue;
    bool ok = true;
    if (step == "connect") {
      std::string host;
      int port = 0;
      double seconds = 0;
      in >> host >> port >> seconds;
      f = calibFrontend::frontEnd::connectTo(host, static_cast<uint16_t>(port), static_cast<int>(seconds * 1000));
      ok = f != nullptr;
    } else if (step == "controller") {
      in >> controllerPath;
    } else if (f == nullptr) {
      ok = false;
    } else if (step == "question") {
      std::string part, response, rest;
      in >> part >> response;
      std::getline(in, rest);
      const size_t first = rest.find_first_not_of(' ');
      rest = first == std::string::npos ? std::string() : rest.substr(first);
      f->onQuestion(part, rest.empty() ? std::function<void()>() : [rest] {
        if (!tellController(rest)) std::cerr << "calib-frontend: controller refused \"" << rest << "\"\n";
      }, number(response));
    } else if (step == "hosts") {
      std::string h1, h2;
      in >> h1 >> h2;
      ok = f->sendHosts(h1 == "-" ? "" : h1, h2 == "-" ? "" : h2);
    } else if (step == "request") {
      std::string sub, v;
      in >> sub;
      std::vector<int32_t> ints;
      while (in >> v) ints.push_back(number(v));
      ok = f->sendRequest(number(sub), ints);
    } else if (step == "wait-code") {
      std::string code, text;
      double seconds = 0;
      in >> code >> text >> seconds;
      const int32_t c = number(code);
      ok = f->waitFor(
          [c, &text, mark](const std::vector<calibFrontend::message>& all) {
            for (size_t i = mark; i < all.size(); ++i) {
              if (all[i].type == 0x511 && all[i].code == c && all[i].text == text) return true;
            }
            return false;
          },
          static_cast<int>(seconds * 1000));
    } else if (step == "wait-then") {
      std::string first, code, text;
      double seconds = 0;
      in >> first >> code >> text >> seconds;
      const int32_t a = number(first);
      const int32_t b = number(code);
      ok = f->waitFor(
          [a, b, &text, mark](const std::vector<calibFrontend::message>& all) {
            bool seen = false;
            for (size_t i = mark; i < all.size(); ++i) {
              if (all[i].type != 0x511 || all[i].text != text) continue;
              if (seen && all[i].code == b) return true;
              if (all[i].code == a) seen = true;
            }
            return false;
          },
          static_cast<int>(seconds * 1000));
    } else if (step == "wait-result") {
      std::string kind;
      double seconds = 0;
      in >> kind >> seconds;
      const int32_t k = number(kind);
      ok = f->waitFor(
          [k, mark](const std::vector<calibFrontend::message>& all) {
            for (size_t i = mark; i < all.size(); ++i) {
              if (all[i].type == 0x512 && all[i].kind == k) return true;
            }
            return false;
          },
          static_cast<int>(seconds * 1000));
    } else if (step == "wait-count") {
      std::string text, n;
      double seconds = 0;
      in >> text >> n >> seconds;
      const int32_t least = number(n);
      ok = f->waitFor(
          [&text, least](const std::vector<calibFrontend::message>& all) {
            for (const auto& m : all) {
              if (m.type == 0x511 && m.text == text && m.code >= least) return true;
            }
            return false;
          },
          static_cast<int>(seconds * 1000));
    } else if (step == "mark") {
      mark = f->messages().size();
    } else if (step == "dump") {
      for (const auto& m : f->messages()) {
        std::cout << "0x" << std::hex << m.type << std::dec << " code=0x" << std::hex << m.code << std::dec
                  << " kind=" << m.kind << " id=" << m.id << " title=" << m.title << " text=" << m.text << "\n";
      }
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "calib-frontend: step " << lineNumber << " failed: " << line << "\n";
      if (f != nullptr) {
        for (const auto& m : f->messages()) {
          if (m.type == 0x511 && (m.code == 0x0001 || m.code == 0x0101)) continue;  // link flicker
          std::cerr << "  0x" << std::hex << m.type << " code=0x" << m.code << std::dec << " kind=" << m.kind
                    << " " << m.title << " " << m.text << "\n";
        }
      }
      return 1;
    }
  }
  return 0;
}
