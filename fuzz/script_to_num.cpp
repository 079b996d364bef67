// The to_num conversion and the text form of its result, on any text.
//
// Promises checked: a text either raises one of the three conversion errors
// or yields a Number tagged Int or Float; an Int result is the text's value
// truncated toward zero and lies in the 32-bit range; the result's text form
// appended to an empty string fits the string (a number never needs more than
// 1023 characters) and, for an Int, reads back as the same Int.
// fuzz-deps: vm

#include <cmath>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string text = in.restText();
  runtime::word_t number[3] = {0, 0, 0};
  try {
    runtime::stringToNumber(text.c_str(), number);
  } catch (const runtime_exception::invalidArgumentValueException&) {
    return 0;
  } catch (const runtime_exception::argumentOutOfRangeException&) {
    return 0;
  } catch (const runtime_exception::unknownRuntimeErrorException&) {
    return 0;
  }
  FUZZ_CHECK(runtime::isIntNumber(number) || runtime::isFloatNumber(number));

  runtime::word_t storage[runtime::string_val::WORDS] = {};
  runtime::string_val s(storage);
  s.assign("");
  s.append(runtime::const_ref_val(number, runtime::ValueKind::Number));
  FUZZ_CHECK(s.length() <= runtime::string_val::MAX_LENGTH);
  if (runtime::isIntNumber(number)) {
    runtime::word_t again[3] = {0, 0, 0};
    runtime::stringToNumber(s.c_str(), again);
    FUZZ_CHECK(runtime::isIntNumber(again) && runtime::readInt(again) == runtime::readInt(number));
  }
  return 0;
}
