/*
 * Stores and resolves value words that name functions, threads, XML-RPC instances and storage
 * areas by handle. The writers put 0 for a null object, and the checked readers look the handle up
 * again at each use and throw when it leads nowhere. Registries and storage areas enter the two
 * tables below through their handle_ member, while functions and threads resolve through
 * fromHandle() of their own classes.
 */
#include "vkcontrol/runtime/vm/HandleValues.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Definitions.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;

// A function-local static is built on first use, so the table exists before the first registry
// registers, even during static initialisation.
HandleTable<const XMLRPCInstanceLookup>& xmlRpcRegistries() {
  static HandleTable<const XMLRPCInstanceLookup> table("XML-RPC registry handles");
  return table;
}

HandleTable<const StorageArea>& storageAreas() {
  static HandleTable<const StorageArea> table("StorageArea handles");
  return table;
}

}  // namespace

void writeFunction(word_t* value, const fun_def* function) { value[0] = function == nullptr ? 0 : function->handle(); }

const fun_def& readFunction(const word_t* value) {
  // 0 is tested apart from the lookup so that an unset value and a stale one raise different
  // messages.
  if (value[0] == 0) throw rex::unknownRuntimeErrorException("The pointer to Function is NULL!");
  const fun_def* function = fun_def::fromHandle(value[0]);
  if (function == nullptr) throw rex::unknownRuntimeErrorException("The Function no longer exists");
  return *function;
}

void writeThread(word_t* value, const thread_def* thread) { value[0] = thread == nullptr ? 0 : thread->handle(); }

const thread_def& readThread(const word_t* value) {
  if (value[0] == 0) throw rex::unknownRuntimeErrorException("The pointer to Thread is NULL!");
  const thread_def* thread = thread_def::fromHandle(value[0]);
  if (thread == nullptr) throw rex::unknownRuntimeErrorException("The Thread no longer exists");
  return *thread;
}

XMLRPCInstanceLookup::XMLRPCInstanceLookup() : handle_(xmlRpcRegistries(), this) {}
XMLRPCInstanceLookup::~XMLRPCInstanceLookup() = default;
const XMLRPCInstanceLookup* XMLRPCInstanceLookup::fromHandle(std::uint32_t handle) {
  return xmlRpcRegistries().find(handle);
}

void writeXmlRpcInstance(word_t* value, const XMLRPCInstanceLookup* registry, std::int32_t instanceHandle) {
  value[0] = registry == nullptr ? 0 : registry->handle();
  value[1] = static_cast<word_t>(instanceHandle);
}

std::int32_t checkedXmlRpcInstance(const word_t* value) {
  const XMLRPCInstanceLookup* registry = XMLRPCInstanceLookup::fromHandle(value[0]);
  const std::int32_t instance = xmlRpcInstanceHandle(value);
  if (registry == nullptr || !registry->hasInstance(instance)) throw rex::xmlrpcHandleNotFoundException();
  return instance;
}

// handle_ is the last member, so base_ and words_ are initialised before the area can be found,
// and the handle is released before they go.
StorageArea::StorageArea() : handle_(storageAreas(), this) {}
StorageArea::~StorageArea() = default;

void StorageArea::attach(word_t* base, std::size_t words) {
  // Shrinking first keeps a reader from pairing the old, larger size with a
  // new, smaller block.
  words_.store(0, std::memory_order_release);
  base_.store(base, std::memory_order_release);
  words_.store(words, std::memory_order_release);
}

const StorageArea* StorageArea::fromHandle(std::uint32_t handle) { return storageAreas().find(handle); }

void pointer_val::set(const StorageArea& area, ref_val target, std::int32_t element) {
  if (!area.contains(target.data)) {
    throw rex::unknownRuntimeErrorException("Value pointer target lies outside its storage");
  }
  const std::size_t offset = static_cast<std::size_t>(target.data - area.base());
  // The kind takes 4 bits of word 1, which leaves 28 for the offset; a larger one would lose its
  // top bits in the shift below.
  if (offset > MAX_OFFSET) throw rex::unknownRuntimeErrorException("Value pointer target lies outside its storage");
  w_[0] = area.handle();
  // Offset 5 with kind 2 gives (5 << 4) | 2 = 82, which reads back as 82 >> 4 = 5 and 82 & 15 = 2.
  w_[1] = (static_cast<word_t>(offset) << 4) | (static_cast<word_t>(target.kind) & 0xFu);
  w_[2] = static_cast<word_t>(element);
}

ref_val pointer_val::target() const {
  if (areaHandle() == 0) throw rex::unknownRuntimeErrorException("The value pointer points nowhere");
  const StorageArea* area = StorageArea::fromHandle(areaHandle());
  word_t* base = area == nullptr ? nullptr : area->base();
  // A null area leaves base null, so area->words() is reached only with an area at hand. The
  // offset is compared with the present size because attach() may have set a smaller block since
  // set() ran.
  if (base == nullptr || wordOffset() >= area->words()) {
    throw rex::unknownRuntimeErrorException("The value pointer's storage no longer exists");
  }
  return ref_val{base + wordOffset(), targetKind()};
}

}  // namespace runtime
