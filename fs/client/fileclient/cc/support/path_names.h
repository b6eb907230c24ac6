// The path and name helpers of the C front ends: the path part of a
// file-system URI, the cluster a path names, the process working directory
// (one for the whole process, "/user/<name>" after the start), path
// normalisation, the mode after the process umask and the table path of a
// table name. Any thread may call; the working directory is guarded.
//
// Paths of the cluster namespace are "/tyrn/<cluster>/<path>"; URIs are
// "tyrnfs://host[:port]/path". A path is at most kMaxPath bytes: a longer
// one is refused with ENAMETOOLONG, never cut.
#pragma once

#include <cstddef>
#include <string>

namespace tyrn::fs {

inline constexpr size_t kMaxPath = 4095;
inline constexpr char kClusterPathHead[] = "/tyrn/";
inline constexpr char kUriHead[] = "tyrnfs://";

// A pointer into `uri`: the absolute path of a tyrnfs URI, the text after a
// "tyrnfs:" prefix, `uri` itself for a path; null for another scheme or a
// URI without a path.
const char* parsePath(const char* uri);
// The cluster of a "/tyrn/<name>" path, else the default cluster's name: a
// malloc'd copy, or null when there is none.
char* parseClusterName(const char* uri);
// The clusters file's default cluster, or null.
const char* getDefaultClusterName();
// Sets the process working directory: a URI or path, made absolute against
// the current one, with each "$USERNAME" replaced by the process user's
// name. 0, or -1 with errno EINVAL (no path), ENAMETOOLONG or ENOMEM.
int setWorkingDirectory(const char* path);
// A copy of the working directory; empty before it is set.
std::string WorkingDirectory();
// `path` made absolute against the working directory into *out: 0, or
// ENAMETOOLONG when the result passes kMaxPath.
int AbsolutePath(const char* path, std::string* out);
// Collapses runs of '/' and drops a trailing one (keeping "/"): 0, or -1
// with errno EINVAL for a null or empty string.
int normalize(char* str);
// The path of a table: a name beginning with '/' is one; others go through
// the table mapping rules. A new[] array the caller deletes, or null.
char* getTablePath(const char* tableName, size_t tLen);
// `mode` without the bits of the process umask.
int getModeBits(int mode);
unsigned getTableOpenThresholdSec();

}  // namespace tyrn::fs
