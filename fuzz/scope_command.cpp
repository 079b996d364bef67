// The data logger's command line from its TCP client ("scope select
// [a,b,c,d]") on any text.
//
// Promises checked: nothing escapes; a line is either refused (nothing sent)
// or sends exactly one four-byte scope selection; a line that does not start
// with "scope " sends nothing.
// fuzz-deps: lowlevelinterface utility

#include <array>
#include <string>
#include <vector>

#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "fuzz/FuzzSupport.h"

namespace {

class RecordingReceiver : public lowlevelinterface::RobotControlDataReceiver {
 public:
  RecordingReceiver() : RobotControlDataReceiver(nullptr) {}
  void sendScopeSelect(const std::array<uint8_t, 4>& values) override {
    (void)values;
    ++sent;
  }
  int sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static RecordingReceiver* receiver = new RecordingReceiver();  // one thread for the whole run
  const std::string line(reinterpret_cast<const char*>(data), size);
  receiver->sent = 0;
  receiver->handleLine(line);
  FUZZ_CHECK(receiver->sent == 0 || receiver->sent == 1);
  if (line.rfind("scope ", 0) != 0) FUZZ_CHECK(receiver->sent == 0);
  return 0;
}
