// Steps that the natives making names under a parent fid share.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class FenClient;
class FidMsg;

// Makes the directories of the relative path `dirs` under `parent`, one
// '/'-separated component after another, an existing directory counting as
// made; stops after the last component (a trailing '/' ends the path).
// *last gets the last directory's fid. 0 when the last one was made,
// EEXIST when it existed, ENOTDIR when something that is no directory is in
// the way, or the error of the directory creation.
int MakeDirsUnder(FenClient* client, const FidMsg& parent, const char* dirs, int mask, int mode,
                  bool compress, uint64_t chunkSize, FidMsg* last);

}  // namespace tyrn::fs
