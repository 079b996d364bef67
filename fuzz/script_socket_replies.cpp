// The replies a script socket's peer sends, as the socket registry parses
// them: the "<variable> <number>" reply of socket_get_var and the number
// list of an ASCII reply (the text between the brackets, through the
// script lexer).
//
// Input: [variable length][variable bytes][reply bytes]; the reply is given
// to both parsers.
//
// Promises checked: the variable reply is accepted exactly when the reply
// begins with the variable's name, and its number is the saturated decimal
// reading of the rest; the number list either fails and leaves the list as
// it was, or appends at most one number per byte of the text, or raises the
// script lexer's syntax error (and only that) leaving the list; nothing reads
// outside the texts (AddressSanitizer).
// fuzz-deps: runtime

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/runtime/SocketController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  if (size == 0) return 0;
  const std::size_t nameLength = data[0] % 16u;
  if (size < 1 + nameLength) return 0;
  const std::string variable(reinterpret_cast<const char*>(data + 1), nameLength);
  const std::string reply(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);

  std::int32_t value = 12345;
  const bool accepted = SocketController::parseVariableReply(variable, reply, value);
  FUZZ_CHECK(accepted == (reply.compare(0, variable.size(), variable) == 0 && reply.size() >= variable.size()));
  if (accepted) {
    const long long v = std::strtoll(reply.substr(variable.size()).c_str(), nullptr, 10);
    const long long expected = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
    FUZZ_CHECK(value == expected);
  } else {
    FUZZ_CHECK(value == 12345);
  }

  // Digits and spaces lex as numbers up to the first '#', a character the
  // script lexer refuses: such a reply must raise the lexer's error.
  const bool refusedByTheLexer =
      reply.find('#') != std::string::npos &&
      reply.find_first_not_of("0123456789 #") == std::string::npos;
  std::vector<double> numbers{7.0};
  try {
    const bool parsed = SocketController::parseNumberList(reply, numbers);
    FUZZ_CHECK(!refusedByTheLexer);
    if (parsed) {
      FUZZ_CHECK(numbers.size() <= 1 + reply.size());
    } else {
      FUZZ_CHECK(numbers.size() == 1 && numbers[0] == 7.0);
    }
  } catch (const compile_exception::syntaxErrorLexerException&) {
    // A character the script lexer refuses: the script's syntax error, and
    // the list as it was. Any other exception escapes and is a finding.
    FUZZ_CHECK(numbers.size() == 1 && numbers[0] == 7.0);
  }
  return 0;
}
