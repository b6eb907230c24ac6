// The file-information record of the C file-system API, in the layout its
// callers compile against, and the host lists of block locations. Strings
// are malloc'd; records and arrays are released by the API's free calls.
#pragma once

#include <stdint.h>
#include <time.h>

extern "C" {

typedef int64_t tOffset;
typedef time_t tTime;

typedef enum tObjectKind {
  kObjectKindFile = 'F',
  kObjectKindDirectory = 'D',
} tObjectKind;

typedef struct {
  tObjectKind mKind;
  char* mName;
  tTime mLastMod;  // seconds
  tOffset mSize;
  short mReplication;
  tOffset mBlockSize;
  char* mOwner;
  char* mGroup;
  short mPermissions;
  tTime mLastAccess;  // seconds
} hdfsFileInfo;
}

namespace tyrn::fs {

// Frees the strings of `n` records and the array itself (new[]).
void FreeFileInfo(hdfsFileInfo* info, int n);

}  // namespace tyrn::fs
