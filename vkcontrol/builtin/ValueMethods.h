#pragma once
// The methods that list, struct and matrix values answer to (l.append(3),
// st.length(), m.get_row(0)...), called by the dynamic-dispatch builtin with
// the calling thread's value stack, the target value, the number of
// arguments and the method name. A method pops its arguments and pushes
// exactly one result. List methods change the list where it lies (the
// variable itself). A method that throws leaves the target unchanged: its
// checks come before any element moves.

#include <cstdint>
#include <string>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {
class list_val;
class ValueStack;
}  // namespace runtime

namespace builtin {

// The names of the methods of each kind, compared exactly.
inline constexpr const char* LIST_METHODS[] = {"pop",    "clear",  "slice",    "append",          "extend",   "insert",
                                               "length", "remove", "capacity", "excess_capacity", "to_string"};
inline constexpr const char* STRUCT_METHODS[] = {"length", "to_string"};
inline constexpr const char* MATRIX_METHODS[] = {"shape", "get_row", "get_column", "to_string"};

// A method of the kind of that name? Kinds other than List, Struct and
// Matrix have none here.
bool isValueMethod(runtime::ValueKind kind, const std::string& method);

// argument_error_exact naming the method when the counts differ.
void checkArgumentCount(std::int32_t expected, std::int32_t given, const std::string& method);
// resizing_list_error unless the list has room for `wanted` more elements.
void checkListRoom(const runtime::list_val& list, std::uint32_t wanted);

void callListMethod(runtime::ValueStack& stack, runtime::ref_val list, std::int32_t argumentCount,
                    const std::string& method);
void callStructMethod(runtime::ValueStack& stack, runtime::ref_val structValue, std::int32_t argumentCount,
                      const std::string& method);
void callMatrixMethod(runtime::ValueStack& stack, runtime::ref_val matrix, std::int32_t argumentCount,
                      const std::string& method);
void structToString(runtime::ValueStack& stack, runtime::const_ref_val structValue, std::int32_t argumentCount,
                    const std::string& method);
void matrixToString(runtime::ValueStack& stack, runtime::const_ref_val matrix, std::int32_t argumentCount,
                    const std::string& method);

}  // namespace builtin
