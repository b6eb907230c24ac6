// The handles of the C file-system API that a program holds, each with its
// kind: a file-system handle from its connect to its disconnect, a file
// from its open to its close. An entry point looks its handles up here
// before it reads them, so that one disconnected or closed already, one of
// the other kind, or a pointer that was never a handle is refused without
// being followed. A program may end with handles still open; the registry
// keeps them reachable until the process is gone, so that its exit stays
// quiet (leak checkers included).
#pragma once

namespace tyrn::fs {

enum class HdfsHandleKind { kFileSystem = 1, kFile = 2 };

void AddLiveHandle(const void* handle, HdfsHandleKind kind);
// Whether `handle` is live and of `kind`.
bool IsLiveHandle(const void* handle, HdfsHandleKind kind);
// Ends a live handle of `kind`: false, with nothing changed, when `handle`
// is none. Of two calls that race to end one handle, one wins.
bool EndLiveHandle(const void* handle, HdfsHandleKind kind);

}  // namespace tyrn::fs
