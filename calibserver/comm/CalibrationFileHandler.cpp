#include "calibserver/comm/CalibrationFileHandler.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "math/Transform3d.h"
#include "utility/Log.h"
#include "utility/SystemUtilities.h"

namespace comm {
namespace {

// How each kind of value is written on a stream.
void put(std::ostream& os, const char* text) {
  if (text != nullptr) os << text;
}
template <class V>
void put(std::ostream& os, const V& value) {
  os << value;
}
void put(std::ostream& os, const calibUtil::vector<double>& values) {
  os << '[';
  for (uint32_t i = 0; i < values.size; ++i) {
    if (i > 0) os << ',';
    os << values.data[i];
  }
  os << ']';
}
void put(std::ostream& os, bool value) { os << (value ? '1' : '0'); }

}  // namespace

// The file text of the thread's line that is not ended yet: a line goes to
// the file whole once its end arrives, so that lines of threads writing at
// the same moment never cut into each other. What a thread leaves unended
// is written, as a line, when it ends.
namespace {

// The handler that lives now: a thread that ends after it (a test's fresh
// handler, the process's exit) drops its unended line instead of writing
// through a handler that is gone. Trivially destructible, so it can be read
// during the exit.
std::atomic<calibrationFileHandler*>& liveHandler() {
  static std::atomic<calibrationFileHandler*> live{nullptr};
  return live;
}

// Set once the thread's unended line is destroyed (at the thread's end, and
// for the main thread before the static objects at the exit): a value
// written after that goes to the file at once, and the handler's own end no
// longer looks at the line.
thread_local bool pendingGone = false;

}  // namespace

struct calibrationFileHandler::PendingLine {
  calibrationFileHandler* owner = nullptr;
  std::string text;
  ~PendingLine() {
    pendingGone = true;
    if (owner != nullptr && owner == liveHandler().load() && !text.empty()) owner->writeAtThreadEnd(text);
  }
};

thread_local calibrationFileHandler::PendingLine calibrationFileHandler::pending;

void calibrationFileHandler::writeAtThreadEnd(const std::string& text) {
  utility::AutoLock guard(mutex);
  writeWhole(text + "\n");
}

void calibrationFileHandler::writeWhole(const std::string& text) {
  std::ofstream file(path, std::ios::out | std::ios::app);
  if (!file.is_open()) {
    std::cout << path << " could not be open" << '\n';
    std::cout.flush();
    return;
  }
  file << text;
  file.close();
}

std::string calibrationLogPath(bool& noHome) {
  noHome = false;
  const char* const name = "/calibration.log";  // no static object: writers may run during exit
  if (std::getenv("VKCONTROL_VARDIR") != nullptr) return utility::getEnvOrDefault("VKCONTROL_VARDIR", "") + name;
  if (const char* home = std::getenv("HOME"); home != nullptr) return std::string(home) + "/.vkcontrol" + name;
  noHome = true;
  return std::string(".") + name;
}

std::string timeOfDay() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return utility::formatTimeOfDay(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

calibrationFileHandler::calibrationFileHandler() {
  open();
  liveHandler().store(this);
}

calibrationFileHandler::~calibrationFileHandler() {
  calibrationFileHandler* self = this;
  liveHandler().compare_exchange_strong(self, nullptr);
  onProcessExit();
}

void calibrationFileHandler::onProcessExit() {
  utility::AutoLock guard(mutex);
  if (!pendingGone && pending.owner == this && !pending.text.empty()) {
    writeWhole(pending.text + "\n");
    pending.text.clear();
  }
  writeToFile("-- File closed --\n");
}

void calibrationFileHandler::open() {
  bool noHome = false;
  const std::string formed = calibrationLogPath(noHome);
  {
    utility::AutoLock guard(mutex);
    path = formed;
  }
  const std::time_t now = std::time(nullptr);
  char text[64] = {};
  if (::ctime_r(&now, text) == nullptr) text[0] = '\0';
  {
    utility::AutoLock guard(mutex);
    writeToFile("-- File open ");
  }
  {
    utility::AutoLock guard(mutex);
    writeToFile(static_cast<const char*>(text));
  }
  if (noHome) {
    *this << timeOfDay() << " " << "HOME is not set: the calibration log is kept in the current folder\n";
  }
}

void calibrationFileHandler::restartForTest() {
  if (!pendingGone) pending.text.clear();
  open();
}

template <class V>
void calibrationFileHandler::appendToFile(const V& value) {
  std::ostringstream text;
  text.precision(20);
  put(text, value);
  if (pendingGone) {
    writeWhole(text.str());
    return;
  }
  pending.owner = this;
  pending.text += text.str();
  const std::size_t end = pending.text.rfind('\n');
  if (end == std::string::npos) return;
  writeWhole(pending.text.substr(0, end + 1));
  pending.text.erase(0, end + 1);
}

template <class V>
calibrationFileHandler& calibrationFileHandler::writeAndEcho(const V& value) {
  utility::AutoLock guard(mutex);
  writeToFile(value);
  put(std::cout, value);
  std::cout.flush();
  return *this;
}

template <class V>
calibrationFileHandler& calibrationFileHandler::writeLocked(const V& value) {
  utility::AutoLock guard(mutex);
  writeToFile(value);
  return *this;
}

calibrationFileHandler& calibrationFileHandler::operator<<(const char* text) {
  if (text == nullptr) return *this;
  return writeAndEcho(text);
}
calibrationFileHandler& calibrationFileHandler::operator<<(const std::string& text) { return writeAndEcho(text); }
calibrationFileHandler& calibrationFileHandler::operator<<(char c) { return writeAndEcho(c); }
calibrationFileHandler& calibrationFileHandler::operator<<(bool value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(int value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(unsigned value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(long value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(unsigned long value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(long long value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(unsigned long long value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(double value) { return writeAndEcho(value); }
calibrationFileHandler& calibrationFileHandler::operator<<(const calibUtil::vector<double>& values) {
  return writeAndEcho(values);
}
calibrationFileHandler& calibrationFileHandler::operator<<(const math::Transform3d& transform) {
  return writeAndEcho(transform);
}
calibrationFileHandler& calibrationFileHandler::operator<<(const void* pointer) { return writeAndEcho(pointer); }
calibrationFileHandler& calibrationFileHandler::operator<<(Precision precision) {
  utility::AutoLock guard(mutex);
  std::cout << precision;
  return *this;
}

calibrationFileHandler& calibrationFileHandler::logToFile(const char* text) { return writeLocked(text); }
calibrationFileHandler& calibrationFileHandler::logToFile(const std::string& text) { return writeLocked(text); }
calibrationFileHandler& calibrationFileHandler::logToFile(double value) { return writeLocked(value); }

void calibrationFileHandler::writeToFile(const char* text) {
  if (text != nullptr) appendToFile(text);
}
void calibrationFileHandler::writeToFile(const std::string& text) { appendToFile(text); }
void calibrationFileHandler::writeToFile(char c) { appendToFile(c); }
void calibrationFileHandler::writeToFile(bool value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(int value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(unsigned value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(long value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(unsigned long value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(long long value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(unsigned long long value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(double value) { appendToFile(value); }
void calibrationFileHandler::writeToFile(const calibUtil::vector<double>& values) { appendToFile(values); }
void calibrationFileHandler::writeToFile(const math::Transform3d& transform) { appendToFile(transform); }
void calibrationFileHandler::writeToFile(const void* pointer) { appendToFile(pointer); }
void calibrationFileHandler::writeToFile(Precision) {}

}  // namespace comm
