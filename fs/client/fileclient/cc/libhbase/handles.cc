#include "fs/client/fileclient/cc/libhbase/handles.h"

#include <atomic>

#include "fs/common/handle_registry.h"

namespace tyrn::fs::db {

namespace {

HandleRegistry& Live() {
  static HandleRegistry* const live = new HandleRegistry;  // never destroyed
  return *live;
}

}  // namespace

void* handOut(TyrnDBHandle* h) {
  Live().Add(h, HandleKind(h->handleType));
  return h;
}

void* handOut(TyrnDBOpHandle* h) {
  Live().Add(static_cast<TyrnDBHandle*>(h), HandleKind(OP, h->opType));
  return static_cast<TyrnDBHandle*>(h);
}

bool isLiveHandle(const void* p, int32_t kind) { return Live().IsLive(p, kind); }

bool endHandle(const void* p, int32_t kind) { return Live().End(p, kind); }

void forgetHandle(const void* p) { Live().Forget(p); }

uint64_t getNextSequenceNumber() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tyrn::fs::db
