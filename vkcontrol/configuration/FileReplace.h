#pragma once
// Replacing a configuration or state file so that a crash or power cut never
// leaves it empty or half written: the new content goes to a temporary file
// in the target's folder (next to the resolved target when the path is a
// symbolic link), which is fsync'ed, given the old file's owner, group and
// mode and renamed over the target. Temporary files that an earlier rewrite of
// the same target left behind (a crash before its rename) are removed when
// the next rewrite starts. When the folder refuses new files but the target itself
// is writable, the target is rewritten in place instead. An existing target that
// cannot be opened for writing (a read-only file) is never replaced.

#include <string>

namespace configuration {

// Returns true when the whole content reached the file. On failure the
// temporary file is removed and the target is left as it was; nothing is
// logged (the callers log their own texts).
bool replaceFileContent(const std::string& path, const std::string& content);

}  // namespace configuration
