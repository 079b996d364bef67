#include "vkcontrol/configuration/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace configuration {
namespace {

bool writeAll(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The file the rename must replace: the target of a symbolic link, so that
// the link itself survives.
std::string resolveTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // A dangling link: write where it points to.
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof(link) - 1);
    if (n > 0) {
      link[n] = '\0';
      std::string target(link);
      if (!target.empty() && target.front() != '/') {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
      }
      return target;
    }
  }
  return path;
}

// The temporary files this process is writing now; another thread's file in
// progress is never taken for a stale one.
std::mutex g_inFlightMutex;
std::set<std::string> g_inFlight;

void markInFlight(const std::string& temp, bool inFlight) {
  std::lock_guard<std::mutex> guard(g_inFlightMutex);
  if (inFlight) {
    g_inFlight.insert(temp);
  } else {
    g_inFlight.erase(temp);
  }
}

bool isInFlight(const std::string& temp) {
  std::lock_guard<std::mutex> guard(g_inFlightMutex);
  return g_inFlight.count(temp) != 0;
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The writer's process id when `name` is one of our temporary files for
// `base` (".<base>.tmp.<pid>.<n>"), else -1.
long temporaryWriterPid(const std::string& name, const std::string& base) {
  const std::string prefix = "." + base + ".tmp.";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string::npos) return -1;
  const std::string pid = rest.substr(0, dot);
  if (!allDigits(pid) || pid.size() > 9 || !allDigits(rest.substr(dot + 1))) return -1;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// Removes temporary files of earlier rewrites of `base` that a crash left in
// `folder`: regular files (never a symbolic link) matching our own name
// pattern whose writer is gone, or is this process but not writing them now.
void removeStaleTemporaries(const std::string& folder, const std::string& base) {
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  const long self = static_cast<long>(::getpid());
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const long pid = temporaryWriterPid(name, base);
    if (pid < 0) continue;
    if (pid == self) {
      if (isInFlight(folder + name)) continue;
    } else if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
      continue;  // its writer may still be at work
    }
    struct stat st{};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) (void)::unlinkat(dirFd, name.c_str(), 0);
  ::closedir(dir);  // closes dirFd too
}

bool isWritable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool writeInPlace(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool replaceFileContent(const std::string& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  const std::string target = resolveTarget(path);
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  struct stat old{};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return false;
  // A file its owner made read-only stays as it is: the rename would replace
  // it all the same, since only the folder's permissions govern a rename. The
  // test is an open for writing (nothing is written), so that it answers as
  // writing would, for every reason a file can refuse it.
  if (exists && S_ISREG(old.st_mode) && !isWritable(target)) return false;

  removeStaleTemporaries(folder, base);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + base + ".tmp." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1));
    markInFlight(temp, true);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      const int error = errno;
      markInFlight(temp, false);
      if (error != EEXIST) break;
    }
  }
  if (fd < 0) {
    // The folder refuses new files: rewrite an existing, writable target.
    return exists && writeInPlace(target, content);
  }

  bool ok = writeAll(fd, content);
  // The new file keeps the old one's owner and group (only root may give a
  // file away; others keep their own) and then its mode, since a change of
  // owner clears the set-id bits.
  if (ok && exists && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) ok = false;
  if (ok && exists) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  markInFlight(temp, false);
  if (!ok) return false;
  // Make the rename itself durable.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace configuration
