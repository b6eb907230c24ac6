#include "fs/client/fileclient/cc/libhdfs/live_handles.h"

#include <unordered_set>

#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

struct LiveHandles {
  Mutex mtx;
  std::unordered_set<const void*> handles GUARDED_BY(mtx);
};

LiveHandles& Live() {
  static LiveHandles* const live = new LiveHandles;  // never destroyed
  return *live;
}

}  // namespace

void AddLiveHandle(const void* handle) {
  LiveHandles& l = Live();
  MutexLock g(&l.mtx);
  l.handles.insert(handle);
}

bool IsLiveHandle(const void* handle) {
  LiveHandles& l = Live();
  MutexLock g(&l.mtx);
  return l.handles.contains(handle);
}

void RemoveLiveHandle(const void* handle) {
  LiveHandles& l = Live();
  MutexLock g(&l.mtx);
  l.handles.erase(handle);
}

}  // namespace tyrn::fs
