#include "fs/client/fileclient/cc/libhdfs/live_handles.h"

#include "fs/common/handle_registry.h"

namespace tyrn::fs {

namespace {

HandleRegistry& Live() {
  static HandleRegistry* const live = new HandleRegistry;  // never destroyed
  return *live;
}

int32_t Kind(HdfsHandleKind kind) { return static_cast<int32_t>(kind); }

}  // namespace

void AddLiveHandle(const void* handle, HdfsHandleKind kind) { Live().Add(handle, Kind(kind)); }

bool IsLiveHandle(const void* handle, HdfsHandleKind kind) {
  return Live().IsLive(handle, Kind(kind));
}

bool EndLiveHandle(const void* handle, HdfsHandleKind kind) {
  return Live().End(handle, Kind(kind));
}

}  // namespace tyrn::fs
