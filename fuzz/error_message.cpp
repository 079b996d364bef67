// The report-line formatter on any code, sub-code, level, source, argument
// type and argument bytes, into buffers of any size.
//
// Promises checked: the result is the length of the whole line (the same for
// every buffer size, and for a measuring call without a buffer); the buffer
// holds at most size - 1 characters and a terminating zero, and is a prefix
// of the whole line; board argument bytes are never read beyond their
// storage (AddressSanitizer sees the storage's exact size).
// fuzz-deps: errorcodes

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errorcodes/ErrorMessage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool useNetworkId = flags & 1;
  const bool withArgument = !(flags & 2);
  const auto sourceId = static_cast<int8_t>(in.u8());
  const uint16_t code = in.u16() % 1024;  // the catalogue ends at 900
  const uint16_t subCode = in.u16();
  const uint8_t level = in.u8();
  const int argumentType = static_cast<int8_t>(in.u8());
  const size_t bufferSize = in.u8();
  std::vector<uint8_t> argument = in.rest();

  // The controller's own text arguments are zero-terminated texts; board
  // arguments are raw storage of the given size.
  const bool ownText = code == 224 || (code == 218 && subCode == 1);
  if (ownText) argument.push_back(0);
  // A heap block of exactly the argument's size (none for an empty one), so
  // any read past it is seen.
  std::unique_ptr<uint8_t[]> storage(new uint8_t[argument.size()]);
  if (!argument.empty()) std::memcpy(storage.get(), argument.data(), argument.size());
  const void* arg = withArgument ? storage.get() : nullptr;
  const size_t argSize = withArgument ? argument.size() : 0;

  const int measured = errorcodes::formatErrorMessage(useNetworkId, nullptr, 0, sourceId, code,
                                                      subCode, level, argumentType, arg, argSize);
  FUZZ_CHECK(measured >= 0);

  std::vector<char> whole(static_cast<size_t>(measured) + 1, '\x7f');
  const int full = errorcodes::formatErrorMessage(useNetworkId, whole.data(), whole.size(),
                                                  sourceId, code, subCode, level, argumentType,
                                                  arg, argSize);
  FUZZ_CHECK(full == measured);
  FUZZ_CHECK(whole[static_cast<size_t>(measured)] == '\0');

  std::unique_ptr<char[]> small(new char[bufferSize ? bufferSize : 1]);
  const int cut = errorcodes::formatErrorMessage(useNetworkId, small.get(), bufferSize, sourceId,
                                                 code, subCode, level, argumentType, arg, argSize);
  FUZZ_CHECK(cut == measured);
  if (bufferSize > 0) {
    const size_t kept = std::min(bufferSize - 1, static_cast<size_t>(measured));
    FUZZ_CHECK(small[kept] == '\0');
    FUZZ_CHECK(std::memcmp(small.get(), whole.data(), kept) == 0);
  }

  // The nine-argument form reads one 32-bit word of storage.
  uint8_t word[errorcodes::kBoardArgumentSize] = {};
  if (!argument.empty()) std::memcpy(word, argument.data(), std::min(argument.size(), sizeof word));
  if (!ownText) {
    char line[512];
    const int n = errorcodes::formatErrorMessage(useNetworkId, line, sizeof line, sourceId, code,
                                                 subCode, level, argumentType, word);
    FUZZ_CHECK(n >= 0);
  }
  char shortLine[512];
  FUZZ_CHECK(errorcodes::formatErrorMessage(shortLine, sizeof shortLine, sourceId, code, subCode,
                                            level) >= 0);
  return 0;
}
