// Interpreter mode end to end: the controller runs as a process on the
// sample configuration with the simulated arm, in a network namespace of
// its own; a plain Python client inside that namespace sends a program that
// enters interpreter mode to the secondary port, then statements to the
// interpreter port, and reads the answers: each statement is compiled into
// the running program and executed there, a syntax error is refused and its
// id reused, and end_interpreter ends the mode and the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kClient = R"PY(
import socket, sys, time

def connect(port):
    end = time.time() + 30
    while time.time() < end:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.1)
    sys.exit("port %d never opened" % port)

class Lines:
    def __init__(self, s):
        self.s, self.buf = s, b""
    def ask(self, line):
        self.s.sendall(line.encode())
        return self.read()
    def read(self):
        end = time.time() + 10
        while b"\n" not in self.buf and time.time() < end:
            self.s.settimeout(max(0.1, end - time.time()))
            try:
                data = self.s.recv(4096)
            except socket.timeout:
                continue
            if not data:
                break
            self.buf += data
        line, _, self.buf = self.buf.partition(b"\n")
        return line.decode()

def until(probe, wanted):
    end = time.time() + 20
    while time.time() < end:
        answer = probe()
        if wanted(answer):
            return answer
        time.sleep(0.1)
    sys.exit("timed out, last answer: " + answer)

secondary = connect(30002)
port = Lines(connect(30020))
# No program yet: the port refuses everything.
print(port.ask("statelastexecuted\n"))
# The program starts once the simulated arm runs (the start-up powers it
# on): send it again until it runs.
program = b"def p():\n  global g = 0\n  interpreter_mode(False)\n  textmsg(\"left interpreter mode\")\nend\n"
started = False
end = time.time() + 60
while not started and time.time() < end:
    secondary.sendall(program)
    wait = time.time() + 3
    while not started and time.time() < wait:
        started = port.ask("statelastexecuted\n").startswith("state:")
        time.sleep(0.1)
if not started:
    sys.exit("the program never ran")
for statement in ["g = 5\n", "x = (\n", "g = g + 1\n"]:
    print(port.ask(statement))
until(lambda: port.ask("statelastexecuted\n"), lambda a: a == "state: 2: statelastexecuted")
print("executed 2")
print(port.ask("stateunexecuted\n"))
print(port.ask("end_interpreter()\n"))
until(lambda: port.ask("abort\n"), lambda a: a.startswith("discard: Program is in an invalid state"))
print("program ended")
)PY";

TEST(InterpreterPortProcess, StatementsRunInsideTheRunningProgram) {
  const std::string conf = vktest::confDir();
  fs::copy(VKCONTROL_SAMPLE_CONFIG, conf, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(VKCONTROL_SAMPLE_CONFIG) / "safety.conf", fs::path(vktest::vkConfDir()) / "safety.conf",
                fs::copy_options::overwrite_existing);
  const std::string dir = vktest::testDir();
  std::ofstream(dir + "/client.py") << kClient;
  std::ofstream(dir + "/run.sh") << "ip link set lo up || exit 90\n"
                                 << VKCONTROL_BIN << " -r -u " << conf << " >" << dir << "/vk.log 2>&1 &\n"
                                 << "pid=$!\n"
                                 << "timeout 90 python3 " << dir << "/client.py >" << dir << "/client.out 2>&1\n"
                                 << "client=$?\n"
                                 << "kill -TERM $pid\nwait $pid\nvk=$?\n"
                                 << "echo \"client $client controller $vk\" >>" << dir << "/client.out\n";
  const int status = std::system(("timeout 150 unshare -rn sh " + dir + "/run.sh").c_str());
  const std::string out = vktest::readFile(dir + "/client.out");
  const std::string log = vktest::readFile(dir + "/vk.log");
  ASSERT_EQ(status, 0) << out << log;
  EXPECT_TRUE(contains(out, "discard: Program is in an invalid state: statelastexecuted\n")) << out;
  EXPECT_TRUE(contains(out, "ack: 1: g = 5\ndiscard: Syntax error: x = (\nack: 2: g = g + 1\nexecuted 2\n")) << out;
  EXPECT_TRUE(contains(out, "state: 0: stateunexecuted\nack: 3: end_interpreter()\nprogram ended\n")) << out;
  EXPECT_TRUE(contains(out, "client 0 controller 0")) << out << log;
  // The receiver's log in the variable-data folder (emptied to its header
  // once the program has gone), closed at the stop.
  const std::string interpreterLog = vktest::readFile(vktest::varDir() + "/vkcontrol/interpreter.log");
  EXPECT_EQ(interpreterLog.rfind("Log started at: ", 0), 0u) << interpreterLog;
  EXPECT_TRUE(contains(interpreterLog, "Shutdown\n")) << interpreterLog;
}

}  // namespace
