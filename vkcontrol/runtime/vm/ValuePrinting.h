#pragma once
// The two printed forms of script values.
//
// The stream form (printValue) shows a value: message texts, dumps, error
// texts, assertion output. Numbers use the stream's own formatting (six
// significant digits by default).
// The text form (string_val::append, see StringValue.h) is what string
// concatenation and the text builtins produce: numbers with six decimals and
// trailing zeros removed, and only data values (number, Bool, string, pose,
// list, matrix, struct) accepted.

#include <iosfwd>
#include <string>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

std::ostream& printValue(const_ref_val value, std::ostream& out);
inline std::ostream& printValue(ref_val value, std::ostream& out) { return printValue(const_ref_val(value), out); }
// The stream form as a text.
std::string streamForm(const_ref_val value);

}  // namespace runtime
