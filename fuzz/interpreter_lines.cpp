// What a client writes to the interpreter port, cut into chunks as the
// socket delivers them: the port's line rules (commands, refusals, the
// backlog limit) and the interpreter receiver behind them, which compiles
// every accepted statement into a running program in interpreter mode,
// while the program runs a few cycles between chunks. The first byte sets
// the chunk size (1 + byte % 251), the second the interpreter-mode state
// changes the passes see; the rest is the text.
//
// Promises checked: nothing escapes the line handling or the receiver's
// pass; the receiver's byte counts never exceed what was queued (so they
// never wrap); every statement and skip marker queued is answered exactly
// once (ack or discard) once the mode is cleared.
// fuzz-deps: guicomm runtime compiler vm message exceptions utility

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/builtin/IBuiltinFactory.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/InterpreterMode.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/guicomm/TCPInterpreterReceiver.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"
#include "vkcontrol/runtime/InterpreterReceiver.h"
#include "vkcontrol/runtime/SharedVariables.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace {

class PlainFactory : public builtin::IBuiltinFactory {
 public:
  runtime::builtin_fun* create(std::int32_t) override { return new runtime::builtin_fun(); }
};

class Handler : public runtime::IProgramHandler {
 public:
  bool hasRoomForSecondary() override { return false; }
  std::mutex& getProgramHandOverMutex() override { return mutex; }
  void setPrimaryProgram(std::unique_ptr<runtime::Program>, bool) override {}
  void addSecondaryProgram(std::unique_ptr<runtime::Program>) override {}
  runtime::SharedVariables& getSharedVariables() override { return shared; }
  bool areSecondaryProgramsBusy() override { return false; }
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
  void execute(runtime::ControlCommand&) override { FUZZ_CHECK(false); }
  message::RuntimeMessageQueue& getRuntimeMessageQueue() override { return queue; }
  message::MessageQueue* getEnvironmentMessageQueue() override { return nullptr; }
  message::MessageQueue* getRtDataMessageQueue() override { return nullptr; }
  modbuscomm::IModbusStatusReport* getModbusStatusReport() override { return nullptr; }
  std::int32_t getRunState() override { return 2; }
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

// The runtime environment as far as interpreter mode reaches it.
class Environment : public runtime::IRuntimeEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return nullptr; }
  void setCurrentThread(runtime::Thread* t) override { current = t; }
  runtime::Thread* getCurrentThread() override { return current; }
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return nullptr; }
  runtime::IPauseCallback* getProgramPlayer() override { return nullptr; }
  runtime::Thread* getRobotLockHolder() override { return nullptr; }
  void unlockRobot(std::int32_t) override {}
  runtime::IBreakPointHandler* getBreakPointHandler() override { return nullptr; }
  std::int32_t getInterpreterNextValue() override { return compiled; }
  std::int32_t getLastInterpreterStatementId() override { return last; }
  void setLastInterpreterStatementId(std::int32_t id) override { last = id; }
  runtime::ISharedVariables* getSharedVariables() override { return nullptr; }
  std::int32_t getInterpreterState() override { return state; }
  void setInterpreterState(std::int32_t s) override { state = s; }
  void incrementCompiledStatementCount() override { ++compiled; }
  std::int32_t getCompiledStatementCount() override { return compiled; }
  bool getClearOnEnd() override { return true; }
  std::int32_t getSkipRequestCount() override { return skipRequests; }
  void incrementSkipRequestCount() override { ++skipRequests; }
  std::int32_t getSkipDoneCount() override { return skipDone; }
  void incrementSkipDoneCount() override { ++skipDone; }

  runtime::Thread* current = nullptr;
  std::int32_t last = -1;
  std::int32_t state = 2;
  std::int32_t compiled = 0;
  std::int32_t skipRequests = 0;
  std::int32_t skipDone = 0;
};

class Host : public runtime::IInterpreterHost {
 public:
  runtime::IRuntimeEnvironment& getInterpreterEnvironment() override { return env; }
  void withCurrentProgram(const std::function<void(runtime::Program*)>& use) override { use(program); }
  Environment env;
  runtime::Program* program = nullptr;
};

// Counts the answers to queued entries (and the port's own replies).
class Port : public guicomm::TCPInterpreterReceiver {
 public:
  using TCPInterpreterReceiver::TCPInterpreterReceiver;
  void sendAck(std::uint32_t id, const std::string& text) override {
    ++answers;
    TCPInterpreterReceiver::sendAck(id, text);
  }
  void sendDiscard(const std::string& reason, const std::string& text) override {
    ++answers;
    TCPInterpreterReceiver::sendDiscard(reason, text);
  }
  std::uint64_t answers = 0;
};

// Queued entries and the port's own replies, counted on the way in.
class CountingQueue : public runtime::IInterpreterQueue {
 public:
  explicit CountingQueue(runtime::InterpreterReceiver& r) : receiver(r) {}
  void push(runtime::InterpreterStatement s) override {
    ++queued;
    bytes += s.size;
    receiver.push(std::move(s));
  }
  void forgetOrigin(runtime::IInterpreterReplyTarget* o) override { receiver.forgetOrigin(o); }
  void requestSkip(runtime::IInterpreterReplyTarget* o) override {
    ++queued;
    bytes += 21;
    receiver.requestSkip(o);
  }
  bool requestAbort() override { return receiver.requestAbort(); }
  std::uint32_t lastExecutedId() const override { return receiver.lastExecutedId(); }
  std::uint32_t lastAssignedId() const override { return receiver.lastAssignedId(); }
  std::uint32_t lastClearedId() const override { return receiver.lastClearedId(); }
  std::uint32_t pendingStatementCount() const override { return receiver.pendingStatementCount(); }
  std::uint32_t queuedBytes() const override { return receiver.queuedBytes(); }
  std::uint32_t compiledBytes() const override { return receiver.compiledBytes(); }
  runtime::InterpreterReceiver& receiver;
  std::uint64_t queued = 0;
  std::uint64_t bytes = 0;
};

struct Job {
  size_t chunkSize;
  uint8_t stateChanges;
  std::string text;
};

void run(const Job& job) {
  compiler::SyntaxTreeBackend backend;
  compiler::setCompilerBackend(&backend);
  PlainFactory factory;
  {
    runtime::SharedVariables shared;
    compiler::ProgramPtr program = compiler::compileProgram("def p():\n  while True:\n    sync()\n  end\nend\n", false,
                                                            &factory, &shared, nullptr, 1);
    Host host;
    program->prepareRun();
    compiler::enterInterpreterMode(*program);
    runtime::Thread& interpreter = *program->interpreterThread();
    interpreter.setProgramCounter(program->threadDef(interpreter.threadDefinitionIndex())->codeStart);
    interpreter.setState(runtime::THREAD_RUNNING);
    host.program = program.get();
    runtime::InterpreterReceiver receiver(host);
    CountingQueue counting(receiver);
    Machine machine;
    Port port(machine, nullptr, &factory, counting);
    std::uint64_t ownReplies = 0;
    unsigned changes = job.stateChanges;
    for (size_t at = 0; at < job.text.size(); at += job.chunkSize) {
      const std::uint64_t before = port.answers;
      const std::uint64_t queuedBefore = counting.queued;
      port.handleChunk(job.text.substr(at, job.chunkSize));
      // Replies made while handling the chunk are the port's own (the
      // receiver answers only in its passes below).
      ownReplies += port.answers - before;
      FUZZ_CHECK(counting.queued >= queuedBefore);
      for (int pass = 0; pass < 4; ++pass) {
        receiver.runOnce();
        FUZZ_CHECK(receiver.queuedBytes() <= counting.bytes);
        FUZZ_CHECK(receiver.compiledBytes() <= counting.bytes);
      }
      if (changes & 1u) host.env.state = host.env.state == 2 ? 3 : (host.env.state == 4 ? 1 : host.env.state);
      changes >>= 1;
      try {
        for (int c = 0; c < 3; ++c) {
          program->setGlobalInt("_hidden_int_counter_", host.env.compiled - 1);
          program->step(0.002, &host.env);
        }
      } catch (const std::exception&) {
        // A statement's run-time error ends the program as it would in the
        // controller; the receiver goes on.
      }
    }
    // Clearing the mode answers whatever is still queued.
    host.env.state = 3;
    receiver.runOnce();
    FUZZ_CHECK(receiver.queuedBytes() == 0);
    FUZZ_CHECK(port.answers - ownReplies == counting.queued);
  }
  compiler::setCompilerBackend(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  const size_t chunk = 1 + in.u8() % 251;
  const uint8_t changes = in.u8();
  fuzz::runOnClientStack(run, Job{chunk, changes, in.restText()});
  return 0;
}
