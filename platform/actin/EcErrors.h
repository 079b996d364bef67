#pragma once
// The kit's error categories: "EcErrorCodes" for the shared-memory part and
// "EcXmlObjectSerialization::ErrorCodes" for XML reading and writing.

#include <system_error>

namespace EcErrorCodes {
enum Value : int {
  // A lock was not obtained within its time-out.
  MUTEX_TIMEOUT_ERROR = 4096,
  // The segment's header, size or group count does not match our document.
  SHM_LAYOUT_MISMATCH_ERROR = 4097,
  // The segment could not be opened, created, sized or mapped.
  SHM_MAPPING_ERROR = 4098,
  // The segment's owner or mode is not one we accept.
  SHM_PERMISSION_ERROR = 4099,
  // The layer has not been initialised (or configured) yet.
  SHM_NOT_INITIALIZED_ERROR = 4100,
  // The layout document is inconsistent (unknown reference, type mismatch,
  // duplicate key, bad name or size).
  SHM_CONFIGURATION_ERROR = 4101,
  // A robust lock's previous owner died and the lock cannot be recovered.
  MUTEX_NOT_RECOVERABLE_ERROR = 4102,
};
const std::error_category& category();
std::error_code make_error_code(Value e);
}  // namespace EcErrorCodes

template <>
struct std::is_error_code_enum<EcErrorCodes::Value> : std::true_type {};

namespace EcXmlObjectSerialization {
enum ErrorCodes : int {
  // Compressed output was asked for; this build does not support it.
  COMPRESSION_NOT_SUPPORTED = 1,
  FILE_OPEN_ERROR = 2,
  FILE_WRITE_ERROR = 3,
  // Not well-formed XML, or a document type declaration (not accepted).
  PARSE_ERROR = 4,
  // The root element is not the one asked for.
  WRONG_ROOT_ERROR = 5,
  // Well-formed, but not a valid document of the asked type.
  INVALID_CONTENT_ERROR = 6,
};
const std::error_category& category();
std::error_code make_error_code(ErrorCodes e);
}  // namespace EcXmlObjectSerialization

template <>
struct std::is_error_code_enum<EcXmlObjectSerialization::ErrorCodes> : std::true_type {};
