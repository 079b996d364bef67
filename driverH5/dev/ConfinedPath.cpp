/*
 * Turns a client's file name into a canonical path and accepts it only below the canonical folder.
 * Text checks on the name come first, then the file system resolves links, and the prefix
 * comparison comes last because it needs both paths in canonical form.
 */
#include "driverH5/dev/ConfinedPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace dev {

namespace {

bool canonical(const std::string& path, std::string& out) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  out = resolved;
  std::free(resolved);
  return true;
}

// Matches whole components only: "a/.." is refused, while "a..b" and "..." pass.
bool hasParentComponent(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool inside(const std::string& root, const std::string& path) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  // The separator after the root must match too, or root "/cfg" would accept "/cfg2/x"; the root
  // itself does not count as inside.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

ConfinedPath refused(const std::string& reason) {
  ConfinedPath result;
  result.reason = reason;
  return result;
}

}  // namespace

ConfinedPath confineToFolder(const std::string& folder, const std::string& name) {
  if (name.empty()) return refused("empty file name");
  // The system calls stop at a zero byte and would see a shorter name than the one checked here.
  if (name.find('\0') != std::string::npos) return refused("file name holds a zero byte");
  if (hasParentComponent(name)) return refused("file name holds a '..' component");
  std::string root;
  if (folder.empty() || !canonical(folder, root)) return refused("the configuration folder does not exist");
  const std::string candidate = name[0] == '/' ? name : folder + "/" + name;

  ConfinedPath result;
  struct stat st {};
  // lstat also finds a dangling link, which stat would report as ENOENT and so pass off as a new
  // file.
  if (::lstat(candidate.c_str(), &st) == 0) {
    if (!canonical(candidate, result.path)) return refused("a link to nothing");
    if (::stat(result.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused("not a regular file");
  } else if (errno == ENOENT) {
    const size_t slash = candidate.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : candidate.substr(0, slash);
    const std::string base = candidate.substr(slash + 1);
    if (base.empty() || base == ".") return refused("not a file name");
    std::string parentPath;
    if (!canonical(parent, parentPath)) return refused("no such folder");
    // An empty prefix for parent "/" avoids "//name".
    result.path = (parentPath == "/" ? std::string() : parentPath) + "/" + base;
  } else {
    return refused("cannot be examined");
  }
  if (!inside(root, result.path)) return refused("outside the configuration folder");
  result.ok = true;
  return result;
}

}  // namespace dev
