// The file-information record of the C file-system API (declared in the
// public header) and its release. Strings are malloc'd; records and arrays
// are released by the API's free calls.
#pragma once

#include "tyrn/hdfs.h"

namespace tyrn::fs {

// Frees the strings of `n` records and the array itself (new[]).
void FreeFileInfo(hdfsFileInfo* info, int n);

}  // namespace tyrn::fs
