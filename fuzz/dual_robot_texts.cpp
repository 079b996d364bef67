// The texts from the front end and the calibration sequence that the robot
// proxy puts into programs for a controller: a controller host name (the
// front end's host-name packet, also the peer of a synchronised move) and a
// text for the controller's log.
//
// Input: [mode][text]. Mode bit 0 clear: the text is a host; bit 0 set: a
// log text.
//
// Promises: a host is accepted only when it is empty, or made of letters,
// digits, dots and hyphens and at most 253 bytes long; connect agrees with
// that check and leaves the proxy's host alone on a refusal; an accepted
// peer host appears in the synchronised-move program only inside its
// strings, so the program has the same lines and quotes as with a plain
// name. A log program has one textmsg line per non-empty line of the text,
// each a single string with no quote and no control byte inside.
// fuzz-deps: dual_robot_link

#include <iostream>
#include <memory>
#include <string>

#include "calibserver/dual_robot_link/Vkrobot.h"
#include "calibserver/dual_robot_link/tests/FakeControllerLink.h"
#include "fuzz/FuzzSupport.h"

namespace {

size_t count(const std::string& text, char c) {
  size_t n = 0;
  for (const char x : text) n += x == c ? 1 : 0;
  return n;
}

std::unique_ptr<dualRobot::Vkrobot> makeProxy() {
  return std::make_unique<dualRobot::Vkrobot>(
      "Robot1", nullptr, nullptr, [](const std::string& host) -> std::unique_ptr<client::IControllerLink> {
        auto link = std::make_unique<dualrobottest::FakeControllerLink>(host);
        link->runningGeneration3();
        return link;
      });
}

std::string syncProgram(const std::string& peer) {
  auto proxy = makeProxy();
  FUZZ_CHECK(proxy->connect("10.0.0.1"));
  calibUtil::vector<double> joints(6);
  FUZZ_CHECK(proxy->startSyncMove(peer, joints, true, "t=2"));
  return proxy->getProgram();
}

void checkHost(const std::string& text) {
  const bool valid = dualRobot::Vkrobot::isValidHost(text);
  if (valid) {
    FUZZ_CHECK(text.size() <= 253);
    for (const char c : text) {
      FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-');
    }
  }
  auto proxy = makeProxy();
  FUZZ_CHECK(proxy->connect("10.0.0.1"));
  FUZZ_CHECK(proxy->connect(text) == valid);
  FUZZ_CHECK(proxy->getHost() == (valid ? text : std::string("10.0.0.1")));

  calibUtil::vector<double> joints(6);
  auto syncing = makeProxy();
  FUZZ_CHECK(syncing->connect("10.0.0.1"));
  const bool started = syncing->startSyncMove(text, joints, true, "t=2");
  FUZZ_CHECK(started == (valid && !text.empty()));
  if (started) {
    static const std::string reference = syncProgram("a");
    const std::string& program = syncing->getProgram();
    FUZZ_CHECK(count(program, '\n') == count(reference, '\n'));
    FUZZ_CHECK(count(program, '"') == count(reference, '"'));
  }
}

void checkLog(const std::string& text) {
  const std::string program = dualRobot::Vkrobot::logProgram(text);
  const std::string head = "def strToLog():\n";
  const std::string tail = "\tsleep(0.5)\nend\nrun program\n";
  FUZZ_CHECK(program.compare(0, head.size(), head) == 0);
  FUZZ_CHECK(program.size() >= head.size() + tail.size());
  FUZZ_CHECK(program.compare(program.size() - tail.size(), tail.size(), tail) == 0);
  size_t lines = 0;
  bool inLine = false;
  for (const char c : text) {
    if (c == '\n') {
      inLine = false;
    } else if (!inLine) {
      inLine = true;
      ++lines;
    }
  }
  const std::string body = program.substr(head.size(), program.size() - head.size() - tail.size());
  size_t at = 0, found = 0;
  while (at < body.size()) {
    const size_t end = body.find('\n', at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string line = body.substr(at, end - at);
    const std::string open = "\ttextmsg(\"";
    FUZZ_CHECK(line.size() >= open.size() + 2 && line.compare(0, open.size(), open) == 0);
    FUZZ_CHECK(line.compare(line.size() - 2, 2, "\")") == 0);
    for (size_t i = open.size(); i + 2 < line.size(); ++i) {
      const auto u = static_cast<unsigned char>(line[i]);
      FUZZ_CHECK(u != '"' && u >= 0x20 && u != 0x7F);
    }
    ++found;
    at = end + 1;
  }
  FUZZ_CHECK(found == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    fuzz::workDir();
    std::cout.rdbuf(nullptr);  // the calibration log's echo
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    checkHost(text);
  } else {
    checkLog(text);
  }
  return 0;
}
