// The adapter stand-in program's command line: any argument vector through
// parseArguments.
//
// Input: the arguments after the program name, separated by zero bytes.
//
// Promises checked: parseArguments returns; a result comes only from three
// words, carries the first as the segment name, a size of at least 1 that
// is what the second word's digits say, and the role the third word names.
// fuzz-deps: eip_adapter utility

#include <string>

#include "fuzz/ArgvWords.h"
#include "fuzz/FuzzSupport.h"
#include "platform/eip_adapter/AdapterArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::ArgvWords words("eip-adapter", data, size);
  const auto arguments = eipadapter::parseArguments(words.argc(), words.argv());
  if (!arguments) return 0;
  FUZZ_CHECK(words.argc() == 4);
  FUZZ_CHECK(arguments->segmentName == words.word(1));
  FUZZ_CHECK(arguments->dataSize >= 1);
  // The size's text, without leading blanks or a plus sign, is its number.
  std::string digits = words.word(2);
  const size_t first = digits.find_first_not_of(" \t\n\v\f\r");
  FUZZ_CHECK(first != std::string::npos);
  digits = digits.substr(first);
  if (digits[0] == '+') digits = digits.substr(1);
  FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
  FUZZ_CHECK(std::stoull(digits) == arguments->dataSize);
  FUZZ_CHECK(arguments->primary ? words.word(3) == "primary" : words.word(3) == "secondary");
  return 0;
}
