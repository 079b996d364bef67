// Thread-local storage of builtins and the thread diagnostics file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "vkcontrol/configuration/IConfigConf.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/startup/Version.h"

namespace runtime {

namespace {

void checkNumericIndex(std::uint32_t index) {
  if (index >= Thread::NUMERIC_TLS_SLOTS) {
    throw std::runtime_error("ThreadLocalStorageError: Index '" + std::to_string(index) + "' is out of bounds");
  }
}

void checkStringIndex(std::uint32_t index) {
  if (index >= Thread::STRING_TLS_SLOTS) {
    throw std::runtime_error("ThreadLocalStringStorageError: Index '" + std::to_string(index) +
                             "' is out of bounds");
  }
}

}  // namespace

// --- thread-local storage --------------------------------------------------------------

void Thread::setLocalFloat(std::uint32_t index, double value) {
  checkNumericIndex(index);
  std::memcpy(numericStorage_[index].data(), &value, sizeof value);
}

void Thread::setLocalInt(std::uint32_t index, std::int32_t value) {
  checkNumericIndex(index);
  std::memcpy(numericStorage_[index].data(), &value, sizeof value);
}

void Thread::setLocalBool(std::uint32_t index, bool value) {
  checkNumericIndex(index);
  numericStorage_[index][0] = value ? 1 : 0;
}

void Thread::getLocalFloat(std::uint32_t index, double& value) const {
  checkNumericIndex(index);
  std::memcpy(&value, numericStorage_[index].data(), sizeof value);
}

void Thread::getLocalInt(std::uint32_t index, std::int32_t& value) const {
  checkNumericIndex(index);
  std::memcpy(&value, numericStorage_[index].data(), sizeof value);
}

void Thread::getLocalBool(std::uint32_t index, bool& value) const {
  checkNumericIndex(index);
  // Any nonzero first byte reads as true (the byte may be left from an Int
  // or Float write).
  value = numericStorage_[index][0] != 0;
}

void Thread::setLocalString(std::uint32_t index, const char* text) {
  checkStringIndex(index);
  std::array<char, LOCAL_STRING_BYTES>& slot = stringStorage_[index];
  // Bounded copy: the slot keeps at most 1023 characters and its NUL.
  const std::size_t n = text == nullptr ? 0 : strnlen(text, LOCAL_STRING_BYTES - 1);
  if (n > 0) std::memcpy(slot.data(), text, n);
  slot[n] = '\0';
}

std::string Thread::getLocalString(std::uint32_t index) const {
  checkStringIndex(index);
  const std::array<char, LOCAL_STRING_BYTES>& slot = stringStorage_[index];
  return std::string(slot.data(), strnlen(slot.data(), LOCAL_STRING_BYTES));
}

// --- diagnostics -------------------------------------------------------------------------

void Thread::dumpState(std::ostream& out) const {
  const std::string rule(80, '*');
  // The controller's own version and build texts, as start-up prints them.
  out << "Version: " << ::getSoftwareVersionMajor() << "." << ::getSoftwareVersionMinor() << "."
      << ::getSoftwareVersionPatch() << " [" << ::getSoftwareVersionSuffix() << "]\n";
  out << "Build date: " << ::getBuildDate() << "\n";
  out << "Thread id: " << id_ << "\n";
  out << "Program counter: " << static_cast<std::uint32_t>(programCounter_) << "\n";
  out << rule << "\n";
  if (program_ != nullptr) program_->dumpCode(out);
  out << rule << "\n";
  stack_.dump(out);
  out << rule << "\n";
  if (program_ != nullptr) program_->getHeap().dump(out);
}

void Thread::dumpState() const {
  if (config_ == nullptr) return;
  // Best effort: nothing here may replace the error being reported.
  try {
    std::ostringstream text;
    dumpState(text);
    const std::string path = config_->getConfigurationFolder() + "/bcdump.out";
    // The dump holds global values: owner-only, and never through a link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // An earlier file may have been created with a wider mode.
    (void)::fchmod(fd, 0600);
    const std::string s = text.str();
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t w = ::write(fd, s.data() + done, s.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace runtime
