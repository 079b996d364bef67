#pragma once
// runtime::ProgramThreadLabelHandler: for every script thread of a program,
// the label the thread passed last, sent to the clients as thread-label
// messages so that a user interface can show where each thread is. The
// runtime creates one per program, attaches it to the program before the
// program first runs (the script machine records each label a thread
// passes), and sends the labels from its program step.
// "RuntimeMachine" thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/SerializedMessage.h"
#include "message/ThreadLabelMessages.h"
#include "vkcontrol/runtime/PendingWarning.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace runtime {

class IRuntimeMessageQueue;

class ProgramThreadLabelHandler : public IThreadLabelRecorder, public message::IThreadLabelMessageGenerator {
 public:
  // What the labels need of their program.
  class IProgramTables {
   public:
    virtual ~IProgramTables() = default;
    // The name of a thread definition; null when out of range.
    virtual const std::string* threadName(std::int32_t definitionIndex) const = 0;
    // The thread number of a thread slot; -1 when out of range.
    virtual std::int32_t threadIdAt(std::int32_t slot) const = 0;
    // A program string; null when out of range.
    virtual const std::string* string(std::int32_t index) const = 0;
  };

  // The tables of a runtime::Program.
  class ProgramTables : public IProgramTables {
   public:
    explicit ProgramTables(Program& program) : program_(program) {}
    const std::string* threadName(std::int32_t definitionIndex) const override;
    std::int32_t threadIdAt(std::int32_t slot) const override { return program_.threadDefIndexOf(slot); }
    const std::string* string(std::int32_t index) const override;

   private:
    Program& program_;
  };

  static constexpr std::uint32_t SEND_PERIOD = 50;
  static constexpr std::uint32_t SEND_PHASE = 10;

  // None owned: labelNames maps a label index to the program string of its
  // text, labelIds (the position table) a label index to its label id.
  ProgramThreadLabelHandler(const IProgramTables* tables, const std::vector<std::int32_t>* labelNames,
                            const std::vector<std::int32_t>* labelIds);
  ~ProgramThreadLabelHandler() override;

  // A thread passed a label (the script machine, the program player).
  void setThreadLabel(std::int32_t threadSlot, std::int32_t threadId, std::int32_t labelIndex);
  void recordLabel(std::int32_t threadSlot, std::int32_t threadDefinitionIndex, std::int32_t labelNumber) override {
    setThreadLabel(threadSlot, threadDefinitionIndex, labelNumber);
  }
  // Every label -1; nothing to send.
  void resetLabels() override;
  const std::vector<std::int32_t>* positionTable() const { return labelIds_; }
  bool isClean() const { return clean_; }

  // Sends changed labels on cycles whose count modulo 50 is 10 (always with
  // force), unless the clients' sender has not taken the last ones yet.
  // False when the labels stay to be sent later.
  bool sendLabels(IRuntimeMessageQueue& queue, std::uint32_t cycleCount, bool force);

  // The texts of the messages.
  std::int32_t labelPosition(std::int32_t labelIndex) const override;
  std::int32_t threadId(std::int32_t threadIndex) const override;
  const std::string& threadName(std::int32_t threadIndex) const override;
  const std::string& labelText(std::int32_t labelIndex) const override;
  std::int32_t currentLabel(std::int32_t threadSlot) const override { return messages_.labelOf(threadSlot); }
  std::int32_t threadIdInSlot(std::int32_t threadSlot) const override { return messages_.threadOf(threadSlot); }

  const message::ThreadLabelMessages& messages() const { return messages_; }

 private:
  const IProgramTables* tables_;
  message::ThreadLabelMessages messages_;
  const std::vector<std::int32_t>* labelNames_;
  const std::vector<std::int32_t>* labelIds_;
  bool clean_ = true;
  const std::string empty_;
  bool highLoadReported_ = false;
  message::SerializedMessage chunk_;
  std::optional<message::PendingWarning> highLoad_;
};

}  // namespace runtime
