/*
 * Wraps a pthread mutex with a name for its messages and, by default, priority inheritance.
 * Failures to create, lock or unlock end the process, so callers need not check results; a failed
 * destroy is just logged.
 */
#include "utility/Mutex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/Log.h"

namespace utility {
namespace {

// Writes straight to stderr because log() itself locks a Mutex in its queue and could fail here
// again.
[[noreturn]] void fail(const std::string& name, const char* what, int error, const char* where) {
  std::fprintf(stderr, "Mutex, %s%s%d\n", name.c_str(), what, error);
  std::fprintf(stderr, "%s %s calling exit(-1)\n", name.c_str(), where);
  std::fflush(stderr);
  std::exit(-1);
}

}  // namespace

Mutex::Mutex(const char* name) : name_(name) {
  std::memset(&mutex_, 0, sizeof(mutex_));
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  // A normal mutex is not recursive: a thread that locks it twice blocks on itself.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
  int protocol = PTHREAD_PRIO_INHERIT;
  const char* arch = std::getenv("HOST_ARCH");
  // Inheritance is dropped only when the variable is exactly "arm64"; unset or any other value
  // keeps it.
  if (arch != nullptr && std::strcmp(arch, "arm64") == 0) {
    std::fputs("WARN: ARM architecture detected. Using PTHREAD_PRIO_NONE\n", stderr);
    std::fflush(stderr);
    protocol = PTHREAD_PRIO_NONE;
  }
  priorityInheritance_ = protocol == PTHREAD_PRIO_INHERIT;
  // Each step runs only if those before it succeeded, so rc keeps the first error for the message.
  if (rc == 0) rc = pthread_mutexattr_setprotocol(&attr, protocol);
  if (rc == 0) rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_PRIVATE);
  if (rc == 0) rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) fail(name_, " - Could not set the attributes. Error code = ", rc, "Mutex::Mutex()");
}

Mutex::Mutex() : Mutex("Unknown") {}

Mutex::~Mutex() {
  const int rc = pthread_mutex_destroy(&mutex_);
  if (rc != 0) log(LOG_ERROR, "Mutex, %s- Could not destroy the mutex. Error code = %d\n", name_.c_str(), rc);
}

// The result is 0 whenever this returns, as fail() does not come back.
int Mutex::lock() {
  const int rc = pthread_mutex_lock(&mutex_);
  if (rc != 0) fail(name_, " - lock failed! Error code = ", rc, "Mutex::lock()");
  return 0;
}

int Mutex::unlock() {
  const int rc = pthread_mutex_unlock(&mutex_);
  if (rc != 0) fail(name_, " - unlock failed! Error code = ", rc, "Mutex::unlock()");
  return 0;
}

}  // namespace utility
