// Replacing a file's content so that readers only ever see the old or the
// new content whole, and a failed write leaves the old content in place.
#pragma once

#include <string>

namespace properties::detail {

// Follows symbolic links from path to the file they finally name (which
// need not exist).
std::string resolveLinks(const std::string& path);

// Writes text to a new file of a unique name in the target's directory and
// renames it over the target. The new file takes
// the old one's mode, and its owner where the process may; a new target
// gets 0666 less the umask. On any failure the target is left untouched,
// the new file removed, and std::system_error thrown.
void replaceFile(const std::string& target, const std::string& text);

} // namespace properties::detail
