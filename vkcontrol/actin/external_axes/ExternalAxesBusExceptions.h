#pragma once
// The bus's exceptions: a message held as a string, and six classes with
// fixed messages.

#include <exception>
#include <string>
#include <string_view>

namespace actin::external_axes {

class ExternalAxesBusException : public std::exception {
 public:
  explicit ExternalAxesBusException(std::string_view message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

namespace exception {

#define VKA_BUS_EXCEPTION(Class, text)                                   \
  class Class : public ExternalAxesBusException {                        \
   public:                                                               \
    static constexpr const char* kMessage = text;                        \
    Class() : ExternalAxesBusException(kMessage) {}                      \
  };

// Raised by enable and save of a bus that is not configured.
VKA_BUS_EXCEPTION(UninitializedBusException, "External axes bus has not been set up.")
// Raised by configure.
VKA_BUS_EXCEPTION(BusSetupException, "Error occurred during external axes bus initialization.")
// Raised by the send and receive of the shared-memory implementation.
VKA_BUS_EXCEPTION(BusSendException, "Failed to send data on external axes bus.")
VKA_BUS_EXCEPTION(BusReceiveException, "Failed to receive data on external axes bus.")
// Raised by save of an implementation whose layout cannot be written.
VKA_BUS_EXCEPTION(BusOperationNotSupportedException, "External axes bus does not support requested operation.")
// Raised by save when the layout document could not be written.
VKA_BUS_EXCEPTION(BusSaveException, "Failed to save external axes bus configuration.")

#undef VKA_BUS_EXCEPTION

}  // namespace exception
}  // namespace actin::external_axes
