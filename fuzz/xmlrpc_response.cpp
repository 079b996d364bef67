// An XML-RPC server's response as the script's XML-RPC client receives it:
// any bytes as the response document, checked by the client's screen, then
// parsed by the XML-RPC library (with its own nesting and size limits) and,
// when it is a successful response, turned into a script value on a task's
// stack.
//
// Promises checked: what the screen lets through never crashes the
// library's parser (it crashes on malformed <i8> texts); parsing either throws a std::exception or gives an
// outcome; the conversion either leaves exactly one more value on the stack
// or throws (a script error, or a standard exception of the stack), never
// crashes; the member names a result adds to the identifier list stop at
// the limit.
// fuzz-deps: vm

#include <exception>
#include <string>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/XMLRPCValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static runtime::ConstantStringTable strings;
  static runtime::IdentifierList identifiers;
  const std::string document(reinterpret_cast<const char*>(data), size);
  // The client refuses these before the library sees them.
  if (!runtime::refusedResponseReason(document).empty()) return 0;
  xmlrpc_c::rpcOutcome outcome;
  try {
    xmlrpc_c::xml::parseResponse(document, &outcome);
  } catch (const std::exception&) {
    return 0;
  }
  if (!outcome.succeeded()) {
    const xmlrpc_c::fault fault = outcome.getFault();
    (void)fault.getCode();
    (void)fault.getDescription();
    return 0;
  }
  runtime::ValueStack stack("PARAM STACK", &strings, 8192, false);
  stack.pushInt(1);
  try {
    runtime::xmlrpcValueToScript(stack, outcome.getResult(), identifiers);
    FUZZ_CHECK(stack.size() == 2);
  } catch (const std::exception&) {
    FUZZ_CHECK(stack.size() >= 1);
  }
  FUZZ_CHECK(identifiers.count() <= runtime::MAX_IDENTIFIERS_FROM_RESULTS);
  return 0;
}
