#pragma once
// The calibration log: one process-wide text file, "calibration.log", whose
// every value is also echoed on standard output.
//
// Writers obtain the log through
// utility::SingletonHolder<comm::calibrationFileHandler>::instance() (or the
// shorthand calibLog()) and shift values into it. Each value is one locked
// step: its text joins the thread's line, which is appended to the file (the
// file opened, written and closed) once it ends, then the value is written
// to standard output, which is flushed.
// There is no time stamping: by convention a line is the time of day
// (timeOfDay()), a blank, the message and "\n", written as separate values.
// The file gets each thread's lines whole: a thread's values are kept until
// its line ends (or the thread ends), so lines that two threads write at
// once never interleave in the file; standard output gets every value at
// once.
//
// The file always gets doubles with 20 significant digits; standard output
// keeps its own format, which the precision manipulator changes.
//
// The folder is VKCONTROL_VARDIR when set (an empty value counts: the path is
// then "/calibration.log"), else $HOME/.vkcontrol, else (HOME unset) the
// current folder, with a warning line in the log; it is not created. When the
// file cannot be opened, each value prints "<path> could not be open" on
// standard output instead and is lost from the file.
//
// The object lives until the process ends: detached connection and
// calibration threads may still write while the process exits. At exit the
// holder has it append "-- File closed --\n" (onProcessExit); a write after
// that creates a new log object, with the holder's warning on standard error
// and a new "-- File open " line, which is not closed again.

#include <iomanip>
#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "utility/Mutex.h"
#include "utility/SingletonHolder.h"

namespace math {
class Transform3d;
}

namespace comm {

class calibrationFileHandler : public utility::SingletonHolder<calibrationFileHandler> {
 public:
  // The standard manipulator that sets the precision (std::setprecision).
  using Precision = decltype(std::setprecision(0));

  static constexpr bool keptUntilProcessEnd = true;

  // Forms the path and writes "-- File open " and the ctime text of now
  // (file only).
  calibrationFileHandler();
  // Writes "-- File closed --\n" (file only).
  ~calibrationFileHandler() override;
  // The closing step at process exit: "-- File closed --\n" (file only).
  void onProcessExit();

  // File and echo, as one locked step.
  calibrationFileHandler& operator<<(const char* text);  // null: nothing
  calibrationFileHandler& operator<<(const std::string& text);
  calibrationFileHandler& operator<<(char c);
  calibrationFileHandler& operator<<(bool value);  // "1" or "0"
  calibrationFileHandler& operator<<(int value);
  calibrationFileHandler& operator<<(unsigned value);
  calibrationFileHandler& operator<<(long value);
  calibrationFileHandler& operator<<(unsigned long value);
  calibrationFileHandler& operator<<(long long value);
  calibrationFileHandler& operator<<(unsigned long long value);
  calibrationFileHandler& operator<<(double value);
  calibrationFileHandler& operator<<(const calibUtil::vector<double>& values);  // "[a,b]", "[]"
  calibrationFileHandler& operator<<(const math::Transform3d& transform);      // math::operator<<
  calibrationFileHandler& operator<<(const void* pointer);
  // Nothing in the file; standard output's precision from then on.
  calibrationFileHandler& operator<<(Precision precision);

  // The file only, as one locked step.
  calibrationFileHandler& logToFile(const char* text);
  calibrationFileHandler& logToFile(const std::string& text);
  calibrationFileHandler& logToFile(double value);

  // The unlocked file write beneath the operations above, for writers that
  // hold getMutex() themselves. A failed write or close is not reported.
  void writeToFile(const char* text);
  void writeToFile(const std::string& text);
  void writeToFile(char c);
  void writeToFile(bool value);
  void writeToFile(int value);
  void writeToFile(unsigned value);
  void writeToFile(long value);
  void writeToFile(unsigned long value);
  void writeToFile(long long value);
  void writeToFile(unsigned long long value);
  void writeToFile(double value);
  void writeToFile(const calibUtil::vector<double>& values);
  void writeToFile(const math::Transform3d& transform);
  void writeToFile(const void* pointer);
  void writeToFile(Precision precision);

  utility::Mutex& getMutex() { return mutex; }
  const std::string& getPath() const { return path; }

  // Test only: forms the path again from the environment and writes the
  // opening lines there, as a new log would (the calling thread's unended
  // line is dropped).
  void restartForTest();

 private:
  template <class V>
  calibrationFileHandler& writeAndEcho(const V& value);
  template <class V>
  calibrationFileHandler& writeLocked(const V& value);
  template <class V>
  void appendToFile(const V& value);
  void writeWhole(const std::string& text);
  void writeAtThreadEnd(const std::string& text);
  void open();
  struct PendingLine;
  static thread_local PendingLine pending;

  utility::Mutex mutex;
  std::string path;
};

// The calibration log (never null).
inline calibrationFileHandler& calibLog() { return *calibrationFileHandler::instance(); }

// The log's path as the environment gives it: VKCONTROL_VARDIR when set, else
// $HOME/.vkcontrol, else (no HOME, noHome set) the current folder, followed by
// "/calibration.log".
std::string calibrationLogPath(bool& noHome);

// The time of day of the system clock as the log's lines begin with it:
// "%02u:%02u:%02u:%03u" in UTC.
std::string timeOfDay();

}  // namespace comm
