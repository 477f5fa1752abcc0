#pragma once

#include <string>

namespace catfield::tools {

// Writes `text` to `path` whole or not at all: into a temporary file in the same
// folder, which is then renamed into place. Without `replace` an existing entry of
// that name is an error and stays as it is, unless it is an empty regular file (the rename itself refuses to replace, so
// a file that appears meanwhile is not lost either). Throws RunError naming the file.
void writeFileAtomically(const std::string& path, const std::string& text, bool replace);

// True for an existing regular file of 0 bytes, which may always be replaced.
bool isEmptyFile(const std::string& path);

// Fails with RunError, naming the file and --force, when `path` exists, is not an
// empty file and may not be replaced.
void refuseToReplace(const std::string& path, bool replace);

}  // namespace catfield::tools
