#pragma once
// File names that come from clients (control commands naming a calibration
// or compensation file) are confined to one folder: a relative name is taken
// inside it, an absolute name must lie inside it, and no name may hold a
// ".." component. Symbolic links are resolved before the check, so a link
// inside the folder that points out of it is refused as well. The result is
// the canonical path to use for opening, deleting or appending.

#include <string>

namespace dev {

struct ConfinedPath {
  bool ok = false;
  // The canonical path inside the folder (when ok).
  std::string path;
  // Why the name was refused (when not ok).
  std::string reason;
};

// An existing name must be a regular file (or a link to one) inside the
// folder; a name that does not exist yet must have its folder inside it (the
// caller's open then fails or creates it there).
ConfinedPath confineToFolder(const std::string& folder, const std::string& name);

}  // namespace dev
