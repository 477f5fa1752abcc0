// Tool output files written whole or not at all, through the publishing code catfield's own outputs use.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace catfield::tools {

// Writes `text` to `path` whole or not at all: into a temporary file beside it, synced,
// then put in place (see FileSet). Without `replace` an existing entry of that name is an
// error and stays as it is, unless it is an empty regular file. Throws RunError naming the file.
void writeFileAtomically(const std::string& path, const std::string& text, bool replace);

// Fails with RunError, naming the file and --force, when `path` exists, is not an
// empty file and may not be replaced.
void refuseToReplace(const std::string& path, bool replace);

// The folder of a path ("." for a plain name).
std::string folderOfPath(const std::string& path);

// True when both paths name the same entry, existing or not (compared as absolute,
// normalised paths with symbolic links of existing parts resolved).
bool sameFile(const std::string& a, const std::string& b);

// Removes what killed processes left under catfield's temporary names in `folder`,
// with a note on standard error naming them.
void removeAbandonedTemporariesIn(const std::string& folder);

}  // namespace catfield::tools
