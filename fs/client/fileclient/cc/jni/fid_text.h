// File ids as text: "%u.%u.%u" (container id, inode number, uniquifier),
// and the fid names that stand for a path, the prefix "/.tyrn::fid::"
// followed by that text. Shared by every front end that takes a fid as
// text; without the Java machine, so that it is tested alone.
#pragma once

#include <cstddef>
#include <string>

namespace tyrn::fs {

class FidMsg;

inline constexpr char TyrnFidPrefix[] = "/.tyrn::fid::";
inline constexpr size_t kTyrnFidPrefixLen = sizeof(TyrnFidPrefix) - 1;

// Reads three numbers (leading blanks skipped, anything after the third
// ignored) into f: 0, or 22 with f untouched and an ERROR trace.
int createFidFromStr(const char* name, FidMsg* f);

// 1 and f set when the first len bytes of name are the prefix and a fid
// text; 0 (f untouched) for anything else, which names a path.
int getFidFromName(const char* name, size_t len, FidMsg* f);

// The "%u.%u.%u" text of f.
std::string FidText(const FidMsg& f);

}  // namespace tyrn::fs
