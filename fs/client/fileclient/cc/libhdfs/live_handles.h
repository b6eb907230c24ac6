// The handles of the C file-system API that a program holds: every handle
// from its connect or open to its disconnect or close. A program may end
// with handles still open; the set keeps them reachable until the process
// is gone, so that its exit stays quiet (leak checkers included). The set
// itself is never destroyed.
#pragma once

namespace tyrn::fs {

void AddLiveHandle(const void* handle);
void RemoveLiveHandle(const void* handle);
// Whether `handle` is in the set: a handle disconnected or closed already is
// not, and is refused without being read.
bool IsLiveHandle(const void* handle);

}  // namespace tyrn::fs
