/*
 * Keeps a program's EtherNet/IP shared-memory instances in a map keyed by a hash of their name,
 * and runs the script methods called on them. A script value carries the hash; executeMethod turns
 * it into a shared instance, checks the arguments, then reads, writes, defines variables or drives
 * a watchdog. Script values become raw bytes in encodeValue and come back through pushValue. Map
 * lookups take the environment's mutex, data access the instance's own. Variables have to be
 * defined before they are read or written, and bindWatchdog has to run before watchdogs can be
 * used.
 */
#include "vkcontrol/runtime/vm/EIPProgramEnvironment.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/HandleValues.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace rex = runtime_exception;

namespace {

// Why a configuration text cannot name a segment, or "" when it can.
std::string refusedNameReason(const std::string& name) {
  if (name.empty()) return "The EIP configuration name is empty";
  if (name.size() > EIPProgramEnvironment::MAX_NAME_LENGTH) {
    return "The EIP configuration name exceeds " + std::to_string(EIPProgramEnvironment::MAX_NAME_LENGTH) +
           " characters";
  }
  for (const char c : name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61, fall under
    // 0x20 and be refused as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/') return "The EIP configuration name must not contain '/'";
    if (u < 0x20 || u == 0x7F) return "The EIP configuration name must not contain control characters";
  }
  return std::string();
}

// The hash is all that a script value carries, so the message gives that number and not the
// configuration text.
[[noreturn]] void notFound(std::uint32_t hash) {
  throw rex::eipDeviceConfigurationNotFoundException(std::to_string(hash));
}

}  // namespace

// --- the environment ---------------------------------------------------------------

EIPProgramEnvironment::~EIPProgramEnvironment() {
  // Watchdogs are cleared while the entries still supply their hashes. The service is reached
  // through a plain pointer, so one that is still bound must be alive here; reset() forgets it
  // earlier.
  IWatchdog* service = service_.load();
  for (auto& entry : instances_) {
    if (service != nullptr) service->clearWatchDog(entry.first);
  }
  instances_.clear();
}

// The instance is built before the map is searched, so a failure to attach is reported ahead of a
// duplicate. Duplicates are found by hash alone, and the entry already in the map stays as it was.
std::uint32_t EIPProgramEnvironment::createInstance(const std::string& name, std::int32_t dataSize,
                                                    std::int32_t mode) {
  const std::string refused = refusedNameReason(name);
  if (!refused.empty()) throw rex::eipGenericErrorException(refused);
  utility::AutoLock lock(mutex_);
  const std::uint32_t hash = eipConfigurationHash(name);
  std::shared_ptr<EIPSharedMemoryInstance> instance;
  // A std::runtime_error from the constructor becomes the script's EIP exception with the same
  // text; other exception types pass through.
  try {
    instance = std::make_shared<EIPSharedMemoryInstance>(name, dataSize, mode);
  } catch (const std::runtime_error& e) {
    throw rex::eipGenericErrorException(e.what());
  }
  if (instances_.count(hash) != 0) {
    // Ends this attachment to the segment again.
    instance.reset();
    throw rex::eipDuplicateDeviceConfigurationException(name);
  }
  instances_.emplace(hash, std::move(instance));
  return hash;
}

// The caller must hold mutex_. The returned pointer is a copy, so it stays valid after the mutex
// is released even if the entry is erased; an unknown hash throws instead of giving null.
std::shared_ptr<EIPSharedMemoryInstance> EIPProgramEnvironment::findLocked(std::uint32_t hash) {
  const auto found = instances_.find(hash);
  if (found == instances_.end()) notFound(hash);
  return found->second;
}

std::shared_ptr<EIPSharedMemoryInstance> EIPProgramEnvironment::getInstance(std::uint32_t hash) {
  utility::AutoLock lock(mutex_);
  return findLocked(hash);
}

// An unknown hash gives false, not an exception. A script that closes twice normally fails
// earlier, when executeMethod looks the instance up.
bool EIPProgramEnvironment::closeInstance(std::uint32_t hash) {
  // Declared before the lock so that it is destroyed after it: if this is the last owner, the
  // instance ends with the mutex already released.
  std::shared_ptr<EIPSharedMemoryInstance> removed;
  utility::AutoLock lock(mutex_);
  const auto found = instances_.find(hash);
  if (found == instances_.end()) return false;
  removed = std::move(found->second);
  instances_.erase(found);
  // A watchdog left armed on a closed instance would stop later programs
  // once the adapter goes quiet, out of every script's reach.
  if (IWatchdog* service = service_.load()) service->clearWatchDog(hash);
  return true;
}

// With the same service already bound, this returns without looking at the builder; a different
// service throws. Because reset() keeps the builder, the next binding must bring the same one.
void EIPProgramEnvironment::bindWatchdog(IWatchdog* service, IEIPWatchdogBuilder* builder) {
  IWatchdog* boundService = service_.load();
  if (boundService != nullptr) {
    if (boundService != service) throw rex::unknownRuntimeErrorException("Incorrect use of WatchdogService");
    return;
  }
  IEIPWatchdogBuilder* boundBuilder = builder_.load();
  if (boundBuilder != nullptr && boundBuilder != builder) {
    throw rex::unknownRuntimeErrorException("Incorrect use of EIPWatchdogBuilder");
  }
  // With the same builder bound (after a reset forgot the service) the
  // service is bound again; otherwise the program's watchdogs would stay
  // unavailable for the rest of its life.
  builder_.store(builder);
  // Stored last because a bound service makes later calls return early: once it is visible, the
  // builder is in place too.
  service_.store(service);
}

// The lookup comes before the builder check, so an unknown hash is reported as such even when no
// builder is bound. The builder is handed its own shared pointer to the instance.
void EIPProgramEnvironment::createWatchdog(std::uint32_t hash, double frequency, std::int32_t action) {
  utility::AutoLock lock(mutex_);
  std::shared_ptr<EIPSharedMemoryInstance> instance = findLocked(hash);
  IEIPWatchdogBuilder* builder = builder_.load();
  if (builder == nullptr) throw rex::unknownRuntimeErrorException("Watchdog not available");
  builder->createWatchdog(hash, frequency, action, std::move(instance));
}

void EIPProgramEnvironment::startWatchdog(std::uint32_t hash) {
  utility::AutoLock lock(mutex_);
  // Called for its exception alone: an unknown hash throws before the service sees it.
  findLocked(hash);
  IWatchdog* service = service_.load();
  if (service == nullptr) throw rex::unknownRuntimeErrorException("Watchdog not available");
  service->startWatchdog(hash);
}

void EIPProgramEnvironment::stopWatchdog(std::uint32_t hash) {
  utility::AutoLock lock(mutex_);
  findLocked(hash);
  IWatchdog* service = service_.load();
  if (service == nullptr) throw rex::unknownRuntimeErrorException("Watchdog not available");
  service->stopWatchdog(hash);
}

// The watchdogs go first, since the map supplies their hashes. An instance held by a running
// method lives on until that method returns. Until bindWatchdog runs again, starting or stopping a
// watchdog throws, while createWatchdog still reaches the builder that was kept.
void EIPProgramEnvironment::reset() {
  utility::AutoLock lock(mutex_);
  if (IWatchdog* service = service_.load()) {
    for (auto& entry : instances_) service->clearWatchDog(entry.first);
  }
  instances_.clear();
  service_.store(nullptr);
}

std::size_t EIPProgramEnvironment::instanceCount() {
  utility::AutoLock lock(mutex_);
  return instances_.size();
}

// The value holds a hash and no pointer, so it owns nothing; once the instance is closed, a method
// call on the value ends in the not-found exception.
void EIPProgramEnvironment::pushInstanceValue(ValueStack& stack, std::uint32_t hash) {
  word_t words[2] = {0, 0};
  writeEipInstance(words, hash, 0);
  stack.pushBytes(words, RUNTIME_VARIABLE_TYPE_ETHERNET_IP_INSTANCE, sizeof words);
}

namespace {

class EipExecutor : public IMethodExecutor {
 public:
  TaskFunction taskFunction() const override { return &EIPHandlerMethodExecutor::task; }
  AbortFlag abortFlag(const_ref_val) const override { return nullptr; }
};

// One stateless object serves every environment. methodExecutor hands out its address, so callers
// must not delete it.
const EipExecutor eipExecutor;

}  // namespace

const IMethodExecutor* EIPProgramEnvironment::methodExecutor() const { return &eipExecutor; }

// --- the methods ----------------------------------------------------------------------

namespace {

const char* const WRITE_FUNCTION = "EIP handler write";
const char* const WRITE_ARRAY_FUNCTION = "EIP handler write array";

// %f gives six decimals, so 0.5 becomes 0.500000. The largest doubles need over 300 digits;
// snprintf cuts the text to 63 characters and a terminator.
std::string floatText(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// T alone decides how many bytes are added, so callers cast to the variable's width first; the
// std::int64_t from integerOf would otherwise take eight.
template <class T>
void appendLittleEndian(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  static_assert(sizeof(T) <= 8, "scalar");
  // The controller is little-endian: the bytes are already in data-area order.
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Copies instead of casting the pointer, because a byte buffer promises no alignment for T.
template <class T>
T loadValue(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// A number for an integer type: an Int as it is, a Float truncated toward
// zero; a NaN or a truncation outside [low, high] is refused (never
// converted to an integer first).
std::int64_t integerOf(const word_t* number, std::int64_t low, std::int64_t high, const char* function,
                       const std::string& variable) {
  if (isIntNumber(number)) {
    const std::int64_t v = readInt(number);
    if (v < low || v > high) throw rex::argumentOutOfRangeException(function, variable, std::to_string(v));
    return v;
  }
  // Truncation comes before the range test: for a UINT8, 255.9 passes as 255 and -0.5 as 0, while
  // 256.0 is refused.
  const double t = std::trunc(readFloat(number));
  // Both comparisons are false for a NaN, so the negated form refuses it too.
  if (!(t >= static_cast<double>(low) && t <= static_cast<double>(high))) {
    // The cast for the message is made only below 9.2e18, just inside the std::int64_t range;
    // converting a larger value would be undefined, so the number is printed as a float.
    const std::string text = std::isfinite(t) && std::fabs(t) < 9.2e18
                                 ? std::to_string(static_cast<std::int64_t>(t))
                                 : floatText(readFloat(number));
    throw rex::argumentOutOfRangeException(function, variable, text);
  }
  return static_cast<std::int64_t>(t);
}

// The bytes of one number for a scalar type (1 to 7).
void encodeNumber(std::vector<std::uint8_t>& out, std::uint8_t type, const word_t* number, const char* function,
                  const std::string& variable) {
  switch (type) {
    case eip_type::UINT8:
      out.push_back(static_cast<std::uint8_t>(integerOf(number, 0, 255, function, variable)));
      return;
    case eip_type::BIT:
      out.push_back(static_cast<std::uint8_t>(integerOf(number, 0, 1, function, variable)));
      return;
    case eip_type::UINT16:
      appendLittleEndian(out, static_cast<std::uint16_t>(integerOf(number, 0, 65535, function, variable)));
      return;
    case eip_type::INT16:
      appendLittleEndian(out, static_cast<std::int16_t>(integerOf(number, -32768, 32767, function, variable)));
      return;
    case eip_type::INT32:
      appendLittleEndian(out, static_cast<std::int32_t>(integerOf(number, INT32_MIN, INT32_MAX, function, variable)));
      return;
    case eip_type::FLOAT32: {
      const double v = numberAsDouble(number);
      // The bound is the largest finite float, tested before the narrowing cast. The negated form
      // also refuses NaN and the infinities, which FLOAT64 below takes as they are.
      if (!(std::fabs(v) <= 3.4028234663852886e38)) throw rex::argumentOutOfRangeException(function, variable, floatText(v));
      appendLittleEndian(out, static_cast<float>(v));
      return;
    }
    case eip_type::FLOAT64:
      appendLittleEndian(out, numberAsDouble(number));
      return;
    default:
      throw rex::eipRwErrorException("write", "Numeric");
  }
}

// Step 11: the bytes a value gives for a variable.
std::vector<std::uint8_t> encodeValue(const EIPVariableDefinition& d, const std::string& variable, const_ref_val v) {
  std::vector<std::uint8_t> out;
  // Relies on the array type codes being consecutive from UINT8_ARRAY to FLOAT64_ARRAY; a new
  // array type has to lie inside that range to be encoded from a List.
  if (d.dataType >= eip_type::UINT8_ARRAY && d.dataType <= eip_type::FLOAT64_ARRAY) {
    if (v.kind != ValueKind::List) throw rex::typeMismatchException("List", getTypeName(v));
    const list_val list = list_val::of(v);
    if (!isNumberType(list.elementType())) {
      throw rex::typeMismatchException("List of integers or floats", list.elementTypeName());
    }
    // The lengths must match exactly: a variable with a count of 4 takes neither three nor five
    // elements.
    if (list.length() != d.count) throw rex::typeNotListSizeException(d.count);
    const std::uint8_t scalar = eipScalarTypeOf(d.dataType);
    out.reserve(d.byteLength());
    for (std::uint32_t i = 0; i < list.length(); ++i) {
      const const_ref_val element = list.at(i);
      if (element.kind != ValueKind::Number) {
        throw rex::typeMismatchException("List of integers or floats", list.elementTypeName());
      }
      encodeNumber(out, scalar, element.data, WRITE_ARRAY_FUNCTION, variable);
    }
    return out;
  }
  switch (v.kind) {
    case ValueKind::Number:
      encodeNumber(out, d.dataType, v.data, WRITE_FUNCTION, variable);
      return out;
    // A Bool fits a BIT variable only, whereas a BIT variable also takes the numbers 0 and 1
    // through encodeNumber.
    case ValueKind::Bool:
      if (d.dataType != eip_type::BIT) throw rex::eipRwErrorException("write", "Bit");
      out.push_back(readBool(v.data) ? 1 : 0);
      return out;
    case ValueKind::String: {
      if (d.dataType != eip_type::STRING) throw rex::eipRwErrorException("write", "String");
      // No terminator or padding is added; writeRaw learns the text's length from the size that
      // writeValue passes.
      const std::string text = string_val::of(v).toStdString();
      out.assign(text.begin(), text.end());
      return out;
    }
    default:
      throw rex::typeMismatchException("Float, Int, Bool or String", getTypeName(v));
  }
}

void writeValue(const EIPSharedMemoryInstance& instance, shared_memory::ILockedShmWriter& view,
                const std::string& variable, const_ref_val value) {
  const EIPVariableDefinition d = instance.getDefinition(variable);
  // The whole value is encoded before writeRaw is called, so a bad element throws before any part
  // of its array is written.
  const std::vector<std::uint8_t> bytes = encodeValue(d, variable, value);
  instance.writeRaw(view, variable, bytes.data(), bytes.size());
}

// Step 10: pushes the value of one variable.
void pushValue(const EIPSharedMemoryInstance& instance, const shared_memory::ILockedShmReader& view,
               const std::string& variable, ValueStack& stack) {
  const EIPVariableDefinition d = instance.getDefinition(variable);
  // At least one byte is allocated, so b[0] exists even when the value length is 0.
  std::vector<std::uint8_t> bytes(d.valueLength() > 0 ? d.valueLength() : 1u);
  instance.readRaw(view, variable, bytes.data());
  const std::uint8_t* b = bytes.data();
  switch (d.dataType) {
    case eip_type::UINT8:
      stack.pushInt(b[0]);
      return;
    case eip_type::UINT16:
      stack.pushInt(loadValue<std::uint16_t>(b));
      return;
    case eip_type::INT16:
      stack.pushInt(loadValue<std::int16_t>(b));
      return;
    case eip_type::INT32:
      stack.pushInt(loadValue<std::int32_t>(b));
      return;
    case eip_type::FLOAT32:
      stack.pushFloat(static_cast<double>(loadValue<float>(b)));
      return;
    case eip_type::FLOAT64:
      stack.pushFloat(loadValue<double>(b));
      return;
    case eip_type::BIT:
      stack.pushBool(b[0] != 0);
      return;
    case eip_type::STRING: {
      // The text ends at the first zero byte or at d.count, whichever comes first: with a count of
      // 8 and the bytes 'A', 'B', 0 the length is 2, and a completely filled field needs no
      // terminator.
      std::size_t n = 0;
      while (n < d.count && b[n] != 0) ++n;
      stack.pushString(std::string_view(reinterpret_cast<const char*>(b), n));
      return;
    }
    case eip_type::UINT8_ARRAY:
    case eip_type::UINT16_ARRAY:
    case eip_type::INT16_ARRAY:
    case eip_type::INT32_ARRAY: {
      // The integer arrays share one 32-bit list. The element type decides the sign: the bytes FF
      // FF give 65535 from a UINT16_ARRAY and -1 from an INT16_ARRAY.
      std::vector<std::int32_t> values(d.count);
      const std::uint32_t size = eipElementSize(d.dataType);
      for (std::uint32_t i = 0; i < d.count; ++i) {
        const std::uint8_t* e = b + i * size;
        switch (d.dataType) {
          case eip_type::UINT8_ARRAY: values[i] = e[0]; break;
          case eip_type::UINT16_ARRAY: values[i] = loadValue<std::uint16_t>(e); break;
          case eip_type::INT16_ARRAY: values[i] = loadValue<std::int16_t>(e); break;
          default: values[i] = loadValue<std::int32_t>(e); break;
        }
      }
      stack.pushIntList(values);
      return;
    }
    case eip_type::FLOAT32_ARRAY:
    case eip_type::FLOAT64_ARRAY: {
      std::vector<double> values(d.count);
      for (std::uint32_t i = 0; i < d.count; ++i) {
        values[i] = d.dataType == eip_type::FLOAT32_ARRAY ? static_cast<double>(loadValue<float>(b + 4u * i))
                                                          : loadValue<double>(b + 8u * i);
      }
      stack.pushNumberList(values);
      return;
    }
    default:
      throw rex::eipRwErrorException("read", "Numeric");
  }
}

void requireCount(const std::string& method, std::int32_t expected, std::int32_t given) {
  if (given != expected) throw rex::argumentErrorExactException(method, expected, given);
}

void requireMode(const EIPSharedMemoryInstance& instance, const std::string& method, std::int32_t mode) {
  if (instance.mode() != mode) throw rex::eipModeErrorException(method);
}

// Returns 0 for other names. executeMethod uses the result as its branch condition, so 0 must not
// be the code of a definable type.
std::uint8_t scalarTypeOfDefiner(const std::string& method) {
  if (method == "define_uint8") return eip_type::UINT8;
  if (method == "define_uint16") return eip_type::UINT16;
  if (method == "define_int16") return eip_type::INT16;
  if (method == "define_int32") return eip_type::INT32;
  if (method == "define_float32") return eip_type::FLOAT32;
  if (method == "define_float64") return eip_type::FLOAT64;
  return 0;
}

std::uint8_t arrayTypeOfDefiner(const std::string& method) {
  if (method == "define_string") return eip_type::STRING;
  if (method == "define_uint8_array") return eip_type::UINT8_ARRAY;
  if (method == "define_uint16_array") return eip_type::UINT16_ARRAY;
  if (method == "define_int16_array") return eip_type::INT16_ARRAY;
  if (method == "define_int32_array") return eip_type::INT32_ARRAY;
  if (method == "define_float32_array") return eip_type::FLOAT32_ARRAY;
  if (method == "define_float64_array") return eip_type::FLOAT64_ARRAY;
  return 0;
}

// One lock and one reader view cover the whole call, so all members of a struct are read through
// the same view. A string gives a single value; a list of strings gives a struct with a member per
// name, in list order and with repeated names kept.
void readMethod(EIPSharedMemoryInstance& instance, ValueStack& stack, IdentifierList& identifiers) {
  utility::AutoLock lock(instance.mutex());
  const auto view = instance.openReader();
  const const_ref_val argument = stack.fromTop(0);
  if (argument.kind == ValueKind::String) {
    const std::string name = stack.popString();
    pushValue(instance, *view, name, stack);
    return;
  }
  if (argument.kind != ValueKind::List) throw rex::typeMismatchException("String or List of strings", getTypeName(argument));
  const list_val list = list_val::of(argument);
  if (!isStringType(list.elementType())) throw rex::typeMismatchException("List of strings", list.elementTypeName());
  // The names are copied while the list is still on the stack, because the pop below removes the
  // argument they are read from.
  std::vector<std::string> names;
  std::vector<std::int32_t> indices;
  for (std::uint32_t i = 0; i < list.length(); ++i) {
    names.push_back(string_val::of(list.at(i)).toStdString());
    indices.push_back(identifiers.intern(names.back()));
  }
  stack.pop();
  stack.pushStruct(static_cast<std::uint32_t>(names.size()), &identifiers);
  // Remembered as a position from the bottom, since every value pushed next would shift its
  // distance from the top.
  const std::uint32_t header = stack.size() - 1;
  for (std::size_t i = 0; i < names.size(); ++i) pushValue(instance, *view, names[i], stack);
  // Names are set once all values are pushed, because getMember needs the members to be there.
  struct_val s = struct_val::of(stack.refAt(header));
  for (std::size_t i = 0; i < indices.size(); ++i) s.getMember(static_cast<std::uint32_t>(i)).setNameIndex(indices[i]);
  stack.finalizeStruct();
}

void writeMethod(EIPSharedMemoryInstance& instance, ValueStack& stack, std::int32_t n) {
  // The first argument lies on top: write(name, value) has the name at fromTop(0) and the value at
  // fromTop(1). Kinds are checked before the mutex and the writer view are taken.
  const const_ref_val top = stack.fromTop(0);
  if (n == 2) {
    if (top.kind != ValueKind::String) {
      throw rex::typeMismatchException("Struct or (string, value) tuple",
                                       std::string(getTypeName(top)) + ", " + getTypeName(stack.fromTop(1)));
    }
  } else if (top.kind != ValueKind::Struct) {
    throw rex::typeMismatchException("Struct or (string, value) tuple", getTypeName(top));
  }
  utility::AutoLock lock(instance.mutex());
  const auto view = instance.openWriter();
  if (n == 2) {
    const std::string name = string_val::of(stack.fromTop(0)).toStdString();
    writeValue(instance, *view, name, stack.fromTop(1));
    // Popped only after the write, because writeValue reads the value from its place on the stack.
    stack.pop(2);
  } else {
    const struct_val s = struct_val::of(stack.fromTop(0));
    for (std::uint32_t i = 0; i < s.memberCount(); ++i) {
      const std::string& name = s.memberName(i);
      if (!instance.findDefinition(name)) throw rex::eipNameNotFoundException(name);
      writeValue(instance, *view, name, s.memberRef(i));
    }
    stack.pop();
  }
  stack.pushNone();
}

void clearMethod(EIPSharedMemoryInstance& instance) {
  utility::AutoLock lock(instance.mutex());
  const auto view = instance.openWriter();
  const std::uint32_t size = instance.dataSize() > 0 ? static_cast<std::uint32_t>(instance.dataSize()) : 0u;
  // Clears the smaller of the declared size and the view, so memset stays within both: a size of
  // 500 with a view of 496 clears 496 bytes. A negative size was turned into 0 above and clears
  // nothing.
  const std::uint32_t n = size < view->size() ? size : view->size();
  if (n > 0) std::memset(view->address(0), 0, n);
}

}  // namespace

// Each call gets a new executor object, so nothing stored in one carries over to the next.
bool EIPHandlerMethodExecutor::task(ValueStack& stack, Program& program) {
  EIPHandlerMethodExecutor executor;
  return executor.execute(stack, program);
}

// A branch that succeeds has taken its arguments off the stack and left one result, which is None
// for every method but read. The order of the mode and count checks decides which error a doubly
// wrong call gets: read and set_watchdog differ here.
void EIPHandlerMethodExecutor::executeMethod(const InstanceWords& value, const std::string& method,
                                             ValueStack& stack, std::int32_t n, IdentifierList& identifiers,
                                             Program& program) {
  const std::uint32_t hash = eipInstanceHash(value.words);
  auto* environment = dynamic_cast<EIPProgramEnvironment*>(&program.eipEnvironment());
  if (environment == nullptr) notFound(hash);
  // Held to the end: closing the instance from another thread never ends it
  // under a running method.
  const std::shared_ptr<EIPSharedMemoryInstance> instance = environment->getInstance(hash);

  if (method == "read") {
    requireMode(*instance, method, EIPSharedMemoryInstance::READER);
    requireCount(method, 1, n);
    readMethod(*instance, stack, identifiers);
  } else if (method == "write") {
    requireMode(*instance, method, EIPSharedMemoryInstance::WRITER);
    if (n != 1 && n != 2) throw rex::argumentErrorExactException(method, 1, n);
    writeMethod(*instance, stack, n);
  } else if (method == "clear") {
    requireCount(method, 0, n);
    requireMode(*instance, method, EIPSharedMemoryInstance::WRITER);
    clearMethod(*instance);
    stack.pushNone();
  } else if (method == "close") {
    requireCount(method, 0, n);
    stack.pushNone();
    // The local pointer still owns the instance here, so erasing the map entry does not end the
    // object before this method returns.
    environment->closeInstance(hash);
  } else if (const std::uint8_t scalar = scalarTypeOfDefiner(method)) {
    requireCount(method, 2, n);
    // Arguments are popped in script order, the offset before the name; the order of these pops is
    // part of the method's signature.
    const auto offset = static_cast<std::uint32_t>(stack.popInt());
    const std::string name = stack.popString();
    instance->defineScalar(scalar, offset, name);
    stack.pushNone();
  } else if (const std::uint8_t array = arrayTypeOfDefiner(method)) {
    requireCount(method, 3, n);
    const auto offset = static_cast<std::uint32_t>(stack.popInt());
    const auto size = static_cast<std::uint16_t>(static_cast<std::uint32_t>(stack.popInt()) & 0xFFFFu);
    const std::string name = stack.popString();
    instance->defineArray(array, offset, size, name);
    stack.pushNone();
  } else if (method == "define_bit") {
    if (n != 3 && n != 4) throw rex::argumentErrorExactException(method, 4, n);
    // Script order is offset, bit, name and an optional width. The width lies deepest, so it is
    // popped last and only when four arguments were given; with three it is 1.
    const auto offset = static_cast<std::uint32_t>(stack.popInt());
    const auto bit = static_cast<std::uint8_t>(static_cast<std::uint32_t>(stack.popInt()) & 0xFFu);
    const std::string name = stack.popString();
    const auto width = n == 4 ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(stack.popInt()) & 0xFFu)
                              : static_cast<std::uint8_t>(1);
    instance->defineBit(offset, bit, name, width);
    stack.pushNone();
  } else if (method == "set_watchdog") {
    requireCount(method, 2, n);
    requireMode(*instance, method, EIPSharedMemoryInstance::READER);
    const double frequency = stack.popFloat();
    // Refuses zero, negative numbers and, through the negated form, NaN; 10.0 itself is accepted.
    if (!(frequency > 0.0 && frequency <= 10.0)) {
      throw rex::argumentOutOfRangeException("set_watchdog", "frequency", floatText(frequency));
    }
    const std::int32_t action = stack.popInt();
    if (action < 0 || action > 2) throw rex::argumentOutOfRangeException("set_watchdog", "action", std::to_string(action));
    environment->createWatchdog(hash, frequency, action);
    stack.pushNone();
  } else if (method == "start_watchdog") {
    requireCount(method, 0, n);
    environment->startWatchdog(hash);
    stack.pushNone();
  } else if (method == "stop_watchdog") {
    requireCount(method, 0, n);
    environment->stopWatchdog(hash);
    stack.pushNone();
  } else {
    throw rex::noMethodByThatNameException(method);
  }
}

}  // namespace runtime
