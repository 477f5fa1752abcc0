// The numbered output files: their families, their free names and how a report names them.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace catfield {

inline const std::string REALIZATION_PREFIX = "REALIZ";
inline const std::string PROBABILITY_PREFIX = "PROBAB";

// The first of prefix01.TXT .. prefix99.TXT for which no entry exists, or none when
// all 99 exist. Every call searches again from 01.
std::optional<std::string> findFreeNumberedName(const std::string& prefix);
// The first `count` free names of the family in increasing numbers, fewer when fewer are
// free: the names that `count` files made one after the other would take.
std::vector<std::string> findFreeNumberedNames(const std::string& prefix, int count);

// The entries of the numbered families REALIZnn.TXT and PROBABnn.TXT that exist, in
// family and number order.
std::vector<std::string> existingNumberedFiles();

// `names` (numbered files in family and number order, any other name after them) for a
// report: consecutive numbers of a family as a range, "REALIZ11.TXT to REALIZ20.TXT and
// PROBAB06.TXT".
std::string describeNumberedFiles(const std::vector<std::string>& names);

}  // namespace catfield
