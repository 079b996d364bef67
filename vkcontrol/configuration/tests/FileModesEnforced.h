#pragma once
// Runs test code with a file's mode bits in force even when the tests run as
// root: the work runs on a thread of its own that first drops the two
// capabilities that override file permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH). On Linux a thread's capabilities are its own, so the
// rest of the test process keeps them.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace cfgtest {

// False when the capabilities could not be dropped (`work` did not run).
template <class Work>
bool runWithFileModesEnforced(Work&& work) {
  bool ran = false;
  std::thread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    if (::syscall(SYS_capset, &header, data) != 0) return;
    ran = true;
    work();
  });
  thread.join();
  return ran;
}

}  // namespace cfgtest
