#include "armconsole/ControllerStop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace logger {

void ShellControllerStopper::stopController() {
  char shell[] = "sh";
  char option[] = "-c";
  char command[] = "stopvkcontrol";
  char* argv[] = {shell, option, command, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace logger
