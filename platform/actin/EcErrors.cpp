/*
 * Supplies the message texts and the category objects behind the two error enums.
 * make_error_code() pairs an enum value with its category, and the is_error_code_enum
 * specialisations let a function returning std::error_code return the bare enum value. A caller
 * gets the text through message().
 */
#include "platform/actin/EcErrors.h"

#include <string>

namespace {

class ShmCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "EcErrorCodes"; }
  std::string message(int v) const override {
    // A number outside the enum, which an error_code can carry, still gets a text: 5000 gives
    // "unknown error 5000".
    switch (v) {
      case EcErrorCodes::MUTEX_TIMEOUT_ERROR: return "mutex timeout";
      case EcErrorCodes::SHM_LAYOUT_MISMATCH_ERROR: return "shared memory segment does not match the layout";
      case EcErrorCodes::SHM_MAPPING_ERROR: return "shared memory segment could not be opened or mapped";
      case EcErrorCodes::SHM_PERMISSION_ERROR: return "shared memory segment has an unexpected owner or mode";
      case EcErrorCodes::SHM_NOT_INITIALIZED_ERROR: return "shared memory layer is not initialized";
      case EcErrorCodes::SHM_CONFIGURATION_ERROR: return "shared memory layout is inconsistent";
      case EcErrorCodes::MUTEX_NOT_RECOVERABLE_ERROR: return "mutex is not recoverable";
      default: return "unknown error " + std::to_string(v);
    }
  }
};

class XmlCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "EcXmlObjectSerialization::ErrorCodes"; }
  std::string message(int v) const override {
    switch (v) {
      case EcXmlObjectSerialization::COMPRESSION_NOT_SUPPORTED: return "compression is not supported";
      case EcXmlObjectSerialization::FILE_OPEN_ERROR: return "file could not be opened";
      case EcXmlObjectSerialization::FILE_WRITE_ERROR: return "file could not be written";
      case EcXmlObjectSerialization::PARSE_ERROR: return "XML could not be parsed";
      case EcXmlObjectSerialization::WRONG_ROOT_ERROR: return "unexpected root element";
      case EcXmlObjectSerialization::INVALID_CONTENT_ERROR: return "invalid document content";
      default: return "unknown error " + std::to_string(v);
    }
  }
};

}  // namespace

// std::error_category compares by address, so there must be exactly one object. The function-local
// static is built once, on first use, even with several threads calling.
const std::error_category& EcErrorCodes::category() {
  static const ShmCategory c;
  return c;
}

const std::error_category& EcXmlObjectSerialization::category() {
  static const XmlCategory c;
  return c;
}

std::error_code EcErrorCodes::make_error_code(Value e) { return {static_cast<int>(e), EcErrorCodes::category()}; }

// Found by argument-dependent lookup when an ErrorCodes value is converted to std::error_code, so
// it must stay in the enum's namespace.
std::error_code EcXmlObjectSerialization::make_error_code(ErrorCodes e) {
  return {static_cast<int>(e), EcXmlObjectSerialization::category()};
}
