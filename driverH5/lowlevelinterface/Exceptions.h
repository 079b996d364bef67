#pragma once
// Exceptions of the low-level interface. Each carries one text returned by
// what(), except ExceptBadConfiguration, which carries an error value.

#include <exception>
#include <string>
#include <utility>

#include "errorcodes/ErrorBase.h"

namespace lowlevelinterface {

class TextException : public std::exception {
 public:
  explicit TextException(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A package could not be addressed (node without network id).
class BadAddressException : public TextException {
 public:
  using TextException::TextException;
};

// Device missing, not open or cannot be opened.
class DeviceException : public TextException {
 public:
  using TextException::TextException;
};

class ReadErrorException : public TextException {
 public:
  using TextException::TextException;
};

class WriteErrorException : public TextException {
 public:
  using TextException::TextException;
};

// A frame does not fit into the frame writer.
class TransmitErrorException : public TextException {
 public:
  using TextException::TextException;
};

// The boards found on the network do not match the configuration.
class ExceptBadConfiguration : public std::exception {
 public:
  explicit ExceptBadConfiguration(const errorcodes::ErrorBase& error) : error_(error) {}
  const errorcodes::ErrorBase& getError() const { return error_; }

 private:
  errorcodes::ErrorBase error_;
};

}  // namespace lowlevelinterface
