#pragma once
// Values that name something living elsewhere: references, link frames,
// functions, builtins, threads, XML-RPC and EtherNet/IP instances and value
// pointers. Every such word is 32 bits; where the named thing is an object,
// the word holds its handle (see HandleTable.h), 0 meaning none.
//
//   Reference (2 words)     word 0 its own code (5 stack, 6 heap, 7 local,
//                           8 void), word 1 the entry index
//   Link Frame (1 word)     a frame base (signed)
//   Function (1 word)       handle of its fun_def
//   Builtin Function        handle of its builtin (a fun_def)
//   Thread (1 word)         handle of its thread_def
//   XMLRPC Instance         word 0 handle of the program's instance registry,
//                           word 1 the instance's handle in it
//   EIP Instance            word 0 the instance's 32-bit hash, word 1 owned by
//                           the EtherNet/IP environment
//   Value Pointer (3 words) word 0 handle of the StorageArea holding the
//                           target, word 1 the target's word offset in it
//                           (high 28 bits) and kind (low 4 bits), word 2 the
//                           element number (-1: the whole value)

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vkcontrol/runtime/vm/HandleTable.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class fun_def;
class thread_def;

// --- references and link frames ------------------------------------------
inline std::uint32_t referenceCode(const word_t* ref) { return ref[0]; }
inline std::uint32_t referenceIndex(const word_t* ref) { return ref[1]; }
inline void writeReference(word_t* ref, std::uint32_t code, std::uint32_t index) {
  ref[0] = code;
  ref[1] = index;
}
inline std::int32_t readLinkFrame(const word_t* frame) { return static_cast<std::int32_t>(frame[0]); }
inline void writeLinkFrame(word_t* frame, std::int32_t base) { frame[0] = static_cast<word_t>(base); }

// --- functions, builtins and threads -------------------------------------
// Stores the definition's handle (0 for null).
void writeFunction(word_t* value, const fun_def* function);
// The definition of a Function or Builtin Function value. A null handle
// raises unknownRuntimeErrorException("The pointer to Function is NULL!"), a
// stale one "The Function no longer exists".
const fun_def& readFunction(const word_t* value);
void writeThread(word_t* value, const thread_def* thread);
// The definition of a Thread value. A null handle raises
// unknownRuntimeErrorException("The pointer to Thread is NULL!"), a stale one
// "The Thread no longer exists".
const thread_def& readThread(const word_t* value);

// --- XML-RPC and EtherNet/IP instances -------------------------------------
// What a program's XML-RPC instance registry offers the value code: whether a
// handle names a live instance. The registry registers itself for a handle
// that XMLRPC Instance values store.
class XMLRPCInstanceLookup {
 public:
  XMLRPCInstanceLookup();
  virtual ~XMLRPCInstanceLookup();
  XMLRPCInstanceLookup(const XMLRPCInstanceLookup&) = delete;
  XMLRPCInstanceLookup& operator=(const XMLRPCInstanceLookup&) = delete;

  virtual bool hasInstance(std::int32_t instanceHandle) const = 0;

  std::uint32_t handle() const { return handle_.value(); }
  static const XMLRPCInstanceLookup* fromHandle(std::uint32_t handle);

 private:
  RegisteredHandle<const XMLRPCInstanceLookup> handle_;
};

void writeXmlRpcInstance(word_t* value, const XMLRPCInstanceLookup* registry, std::int32_t instanceHandle);
inline std::int32_t xmlRpcInstanceHandle(const word_t* value) { return static_cast<std::int32_t>(value[1]); }
// The instance's handle after checking that the registry still holds it; an
// unknown registry or instance raises xmlrpcHandleNotFoundException.
std::int32_t checkedXmlRpcInstance(const word_t* value);

inline std::uint32_t eipInstanceHash(const word_t* value) { return value[0]; }
inline void writeEipInstance(word_t* value, std::uint32_t hash, std::uint32_t environmentWord) {
  value[0] = hash;
  value[1] = environmentWord;
}

// --- value pointers ------------------------------------------------------
// A block of value storage that value pointers may point into (a value
// stack's data words). The owner attaches the current words and attaches
// again when it moves them; pointers resolve through the handle, so a pointer
// into storage that was destroyed raises instead of reading freed memory.
class StorageArea {
 public:
  StorageArea();
  ~StorageArea();
  StorageArea(const StorageArea&) = delete;
  StorageArea& operator=(const StorageArea&) = delete;

  void attach(word_t* base, std::size_t words);
  word_t* base() const { return base_.load(std::memory_order_acquire); }
  std::size_t words() const { return words_.load(std::memory_order_acquire); }
  bool contains(const word_t* p) const {
    const word_t* b = base();
    return b != nullptr && p >= b && p < b + words();
  }

  std::uint32_t handle() const { return handle_.value(); }
  static const StorageArea* fromHandle(std::uint32_t handle);

 private:
  std::atomic<word_t*> base_{nullptr};
  std::atomic<std::size_t> words_{0};
  RegisteredHandle<const StorageArea> handle_;
};

class pointer_val {
 public:
  static constexpr std::uint32_t WORDS = 3;
  static constexpr std::int32_t WHOLE_VALUE = -1;
  static constexpr std::uint32_t MAX_OFFSET = (1u << 28) - 1;

  explicit pointer_val(word_t* storage) : w_(storage) {}
  static pointer_val of(ref_val value) { return pointer_val(value.data); }
  static const pointer_val of(const_ref_val value) { return pointer_val(const_cast<word_t*>(value.data)); }

  // Points at the value `target`, which lies inside `area`; a target outside
  // it raises unknownRuntimeErrorException.
  void set(const StorageArea& area, ref_val target, std::int32_t element);
  std::int32_t element() const { return static_cast<std::int32_t>(w_[2]); }
  void setElement(std::int32_t element) { w_[2] = static_cast<word_t>(element); }
  std::uint32_t areaHandle() const { return w_[0]; }
  std::uint32_t wordOffset() const { return w_[1] >> 4; }
  ValueKind targetKind() const { return static_cast<ValueKind>(w_[1] & 0xFu); }
  // The value pointed at. A null area raises unknownRuntimeErrorException
  // ("The value pointer points nowhere"), a destroyed or moved-out area
  // "The value pointer's storage no longer exists".
  ref_val target() const;

 private:
  word_t* w_;
};

}  // namespace runtime
