// Where the installation lives: the directory named by TYRN_HOME, else
// /opt/tyrn. The clusters file and the site options file are found under it.
// Read at each call, so a test may point it at a temporary directory.
#pragma once

#include <string>
#include <string_view>

namespace tyrn::fs {

inline constexpr char kDefaultTyrnHome[] = "/opt/tyrn";

// TYRN_HOME when set and not empty, else kDefaultTyrnHome.
std::string TyrnHome();

// `dir` and `rel` joined by exactly one '/'.
std::string JoinPath(std::string_view dir, std::string_view rel);

}  // namespace tyrn::fs
