// What a client writes to the primary, secondary or real-time port, cut into
// chunks as the socket delivers them and handed to the line receiver:
// program framing ("def"/"sec" ... "end"), comments, hmc lines, control
// commands and single statements, compiled by the real compiler. It runs on
// a 1 MiB stack, as the receivers do.
//
// Promises checked: nothing escapes the line handling (compile errors and
// refused commands are handled inside); the secondary queue never holds more
// than 20 programs; the control commands that reach the runtime are
// commands the front end built.
//
// The first byte sets the chunk size (1 + byte % 251); the rest is the text.
// fuzz-deps: guicomm runtime compiler vm message exceptions utility

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/guicomm/TCPReceiver.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Builtin.h"

namespace {

class PlainFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t) override { return new runtime::builtin_fun(); }
};

class Handler : public runtime::IProgramHandler {
 public:
  bool hasRoomForSecondary() override { return room; }
  std::mutex& getProgramHandOverMutex() override { return mutex; }
  void setPrimaryProgram(std::unique_ptr<runtime::Program>, bool) override {}
  void addSecondaryProgram(std::unique_ptr<runtime::Program>) override {}
  runtime::SharedVariables& getSharedVariables() override { return shared; }
  bool areSecondaryProgramsBusy() override { return false; }
  bool room = false;
  std::mutex mutex;
  runtime::SharedVariables shared;
};

class Machine : public runtime::IClientInterfaceMachine {
 public:
  Machine() : queue(nullptr, nullptr, nullptr) {}
  dev::IRobotDevice* getRobotDevice() override { return nullptr; }
  dev::RealRobotDevice* getRealRobotDevice() override { return nullptr; }
  dev::IRobotDevice* getActiveDevice() override { return nullptr; }
  runtime::IProgramHandler& getProgramHandler() override { return handler; }
  void execute(runtime::ControlCommand& command) override {
    FUZZ_CHECK(command.kind >= runtime::control_command::NO_EFFECT &&
               command.kind <= runtime::control_command::LastKind);
  }
  message::RuntimeMessageQueue& getRuntimeMessageQueue() override { return queue; }
  message::MessageQueue* getEnvironmentMessageQueue() override { return nullptr; }
  message::MessageQueue* getRtDataMessageQueue() override { return nullptr; }
  modbuscomm::IModbusStatusReport* getModbusStatusReport() override { return nullptr; }
  std::int32_t getRunState() override { return 1; }
  std::int32_t getControlMode() override { return 0; }
  double getSpeedScaling() override { return 1.0; }
  double getTargetSpeedFraction() override { return 1.0; }
  double getTargetSpeedFractionLimit() override { return 1.0; }
  std::uint8_t getSpeedLimitHandlerState() override { return 0; }
  bool isFreedriveButtonEnabled() override { return false; }
  bool isFreedriveIOEnabled() override { return false; }
  bool isForceModeActive() override { return false; }
  std::uint8_t getSingularitySeverity() override { return 0; }
  std::uint8_t getSingularityType() override { return 0; }
  Payload getPayload() override { return {}; }
  Handler handler;
  message::RuntimeMessageQueue queue;
};

struct Job {
  size_t chunkSize;
  std::string text;
};

void run(const Job& job) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  Machine machine;
  PlainFactory factory;
  guicomm::TCPReceiver receiver(machine, nullptr, &factory, nullptr);
  for (size_t at = 0; at < job.text.size(); at += job.chunkSize) {
    receiver.handleChunk(job.text.substr(at, job.chunkSize));
    receiver.consumeRawSecondaryPrograms();
    FUZZ_CHECK(receiver.queuedSecondaryPrograms() <= guicomm::TCPReceiver::MAX_SECONDARY_PROGRAMS);
  }
  machine.handler.room = true;
  receiver.consumeRawSecondaryPrograms();
  FUZZ_CHECK(receiver.queuedSecondaryPrograms() == 0);
  compiler::setCompilerBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  const size_t chunk = 1 + in.u8() % 251;
  fuzz::runOnClientStack(run, Job{chunk, in.restText()});
  return 0;
}
