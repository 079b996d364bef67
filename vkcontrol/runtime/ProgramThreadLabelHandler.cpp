/*
 * Keeps the last label recorded for a thread slot and hands the set to a message queue in chunks.
 * Recording stores the label in messages_ and clears clean_; sendLabels() serializes from there,
 * and the lookup methods, offered to messages_ through the generator interface, turn indexes into
 * ids, names and texts. A full pass ends in resetLabels(), so labels are sent again only after
 * something new was recorded. Lookups that miss give -1 or an empty string, never a failure.
 */
#include "vkcontrol/runtime/ProgramThreadLabelHandler.h"

#include "errorcodes/ErrorCodes.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

namespace {

// A missing table and an index outside it both give null, so callers need a single test.
template <class T>
const T* entry(const std::vector<T>* table, std::int32_t index) {
  if (table == nullptr || index < 0 || static_cast<std::size_t>(index) >= table->size()) return nullptr;
  return &(*table)[static_cast<std::size_t>(index)];
}

}  // namespace

const std::string* ProgramThreadLabelHandler::ProgramTables::threadName(std::int32_t definitionIndex) const {
  if (definitionIndex < 0 || definitionIndex >= program_.threadCount()) return nullptr;
  return &program_.threadDef(definitionIndex)->name;
}

const std::string* ProgramThreadLabelHandler::ProgramTables::string(std::int32_t index) const {
  const ConstantStringTable* strings = program_.getStrings();
  if (strings == nullptr || index < 0 || static_cast<std::uint32_t>(index) >= strings->size()) return nullptr;
  return &strings->at(static_cast<std::uint32_t>(index));
}

// messages_ receives this while the label table pointers, declared after it, are still unset; the
// lookups are usable only once construction has ended.
ProgramThreadLabelHandler::ProgramThreadLabelHandler(const IProgramTables* tables,
                                                     const std::vector<std::int32_t>* labelNames,
                                                     const std::vector<std::int32_t>* labelIds)
    : tables_(tables), messages_(this), labelNames_(labelNames), labelIds_(labelIds) {}

ProgramThreadLabelHandler::~ProgramThreadLabelHandler() = default;

// setThread() takes the label before the thread id, the reverse of the order here.
void ProgramThreadLabelHandler::setThreadLabel(std::int32_t threadSlot, std::int32_t threadId,
                                               std::int32_t labelIndex) {
  messages_.setThread(threadSlot, labelIndex, threadId);
  clean_ = false;
}

void ProgramThreadLabelHandler::resetLabels() {
  messages_.clearLabels();
  clean_ = true;
}

std::int32_t ProgramThreadLabelHandler::labelPosition(std::int32_t labelIndex) const {
  const std::int32_t* p = entry(labelIds_, labelIndex);
  return p == nullptr ? -1 : *p;
}

std::int32_t ProgramThreadLabelHandler::threadId(std::int32_t threadIndex) const {
  return tables_ == nullptr ? -1 : tables_->threadIdAt(threadIndex);
}

// The reference may be to empty_, a member, so it must not outlive the handler.
const std::string& ProgramThreadLabelHandler::threadName(std::int32_t threadIndex) const {
  const std::string* name = tables_ == nullptr ? nullptr : tables_->threadName(threadIndex);
  return name == nullptr ? empty_ : *name;
}

// Two lookups: with labelNames_ holding {4, 9}, label 1 leads to program string 9.
const std::string& ProgramThreadLabelHandler::labelText(std::int32_t labelIndex) const {
  const std::int32_t* text = entry(labelNames_, labelIndex);
  const std::string* s = text == nullptr || tables_ == nullptr ? nullptr : tables_->string(*text);
  return s == nullptr ? empty_ : *s;
}

bool ProgramThreadLabelHandler::sendLabels(IRuntimeMessageQueue& queue, std::uint32_t cycleCount, bool force) {
  // A high-load warning the queue refused is offered again.
  if (highLoad_.has_value() && !highLoad_->isSent()) highLoad_->send(queue);
  // Tested after the warning above, so a refused warning is retried even when no label changed.
  if (clean_) return true;
  // Unforced sends fall on counts 10, 60, 110 and so on; force skips the in-flight test too.
  if (!force && (cycleCount % SEND_PERIOD != SEND_PHASE || queue.areLabelsInFlight())) return false;
  std::int32_t slot = 0;
  while (slot >= 0) {
    const auto written = messages_.serializeFrom(slot, chunk_.buffer());
    chunk_.setLength(written.first);
    // The push comes first in the condition so that it is still tried once the warning has been
    // raised. The early return leaves clean_ false and the labels in place, and the next attempt
    // starts again at slot 0.
    if (!queue.pushLowPriority(chunk_) && !highLoadReported_) {
      utility::log(utility::LOG_ERROR, "Failed to push thread label message as queue was full");
      highLoad_.emplace("GUI Communication: High load", errorcodes::GUI_COMMUNICATION::HIGH_LOAD());
      highLoad_->send(queue);
      highLoadReported_ = true;
      return false;
    }
    // After the warning, a refused chunk is dropped and the next one goes.
    slot = written.second;
  }
  resetLabels();
  queue.setLabelsInFlight(true);
  return true;
}

}  // namespace runtime
