/*
 * Tracks the label and thread of each slot and turns them into as many packages as the texts need.
 * A sender calls serializeFrom with slot 0, then with each returned slot, until it gets -1. The
 * object stores only numbers; the texts are fetched from the generator while a chunk is written,
 * so the generator must still exist then.
 */
#include "message/ThreadLabelMessages.h"

#include <ostream>
#include <stdexcept>

#include "message/MessageTable.h"
#include "message/PackageWriter.h"

namespace message {

ThreadLabelMessages::ThreadLabelMessages(const IThreadLabelMessageGenerator* generator)
    : Message(kind::ThreadLabelMessages.type, kind::ThreadLabelMessages.source), generator_(generator) {}

ThreadLabelMessages::~ThreadLabelMessages() = default;

void ThreadLabelMessages::setThread(int32_t slot, int32_t label, int32_t thread) {
  if (slot < 0 || slot >= SLOTS) return;
  slots_[slot].label = label;
  slots_[slot].thread = thread;
}

void ThreadLabelMessages::clear() {
  for (Slot& s : slots_) s = Slot{};
}

void ThreadLabelMessages::clearLabels() {
  // Without a label a slot is left out of the chunks until setThread gives it a new one.
  for (Slot& s : slots_) s.label = -1;
}

int32_t ThreadLabelMessages::labelOf(int32_t slot) const {
  return slot < 0 || slot >= SLOTS ? -1 : slots_[slot].label;
}

int32_t ThreadLabelMessages::threadOf(int32_t slot) const {
  return slot < 0 || slot >= SLOTS ? -1 : slots_[slot].thread;
}

std::pair<size_t, int32_t> ThreadLabelMessages::serializeFrom(int32_t startSlot, uint8_t* buffer) const {
  PackageWriter writer(buffer);
  writeFrame(writer);
  int32_t slot = startSlot < 0 ? 0 : startSlot;
  for (; slot < SLOTS; ++slot) {
    const Slot& s = slots_[slot];
    // With no generator every slot is skipped, and the result is a bare frame and -1.
    if (s.label < 0 || s.thread < 0 || generator_ == nullptr) continue;
    const std::string& name = generator_->threadName(s.thread);
    const std::string& label = generator_->labelText(s.label);
    size_t labelLength = label.size();
    if (writer.position() + name.size() + labelLength > CHUNK_LIMIT) {
      // Past the frame means the chunk already has an entry, so slot stays on this one and is
      // returned. Otherwise breaking would return the same slot again without end.
      if (writer.position() > FRAME_SIZE) break;  // the next chunk takes it
      // Alone in a chunk and still too long: cut the label so that the
      // labels after it are not held up for ever.
      const size_t room = CHUNK_LIMIT - writer.position();
      // The name has priority. At position 15, a name of 10 and a label of 1500 leave room 1389,
      // so the label is cut to 1379.
      const size_t nameLength = name.size() < room ? name.size() : room;
      labelLength = room - nameLength;
      writer.i32(s.thread);
      writer.i32(static_cast<int32_t>(nameLength));
      writer.bytes(name.data(), nameLength);
      writer.i32(static_cast<int32_t>(labelLength));
      writer.bytes(label.data(), labelLength);
      continue;
    }
    writer.i32(s.thread);
    writer.i32(static_cast<int32_t>(name.size()));
    writer.bytes(name.data(), name.size());
    writer.i32(static_cast<int32_t>(labelLength));
    writer.bytes(label.data(), labelLength);
  }
  const size_t length = writer.finish();
  return {length, slot >= SLOTS ? -1 : slot};
}

size_t ThreadLabelMessages::serialize(uint8_t*) const {
  throw std::logic_error("Cannot serialize Thread labels to a single message");
}

void ThreadLabelMessages::printOn(std::ostream& os) const {
  os << "ThreadLabelMessages(";
  for (int32_t slot = 0; slot < SLOTS; ++slot) {
    // Also shows half-filled slots, which serializeFrom leaves out.
    if (slots_[slot].label < 0 && slots_[slot].thread < 0) continue;
    os << "[" << slot << ": thread " << slots_[slot].thread << " label " << slots_[slot].label << "]";
  }
  os << ")";
}

}  // namespace message
