#include "fs/rpc/slab.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs/rpc/global_dispatch.h"

namespace tyrn::fs {

namespace {

// Touched only by each list's own thread; plain pointers, never destroyed.
BaseSlab* g_slabHead[kMaxDispatchInstances][CpuQ_Max];

}  // namespace

BaseSlab* BaseSlab::SlabsOf(int instanceId, int qid) {
  // Asked with the engine's own numbers; no request names them.
  RPC_ASSERT(instanceId >= 0 && instanceId < kMaxDispatchInstances && qid >= 0 && qid < CpuQ_Max);
  return g_slabHead[instanceId][qid];
}

BaseSlab::BaseSlab(std::string_view groupName, int instanceId, int size)
    : iid_(static_cast<int16_t>(g_Dispatch.GetMyInstanceId())),
      qid_(static_cast<int16_t>(g_Dispatch.GetMyCpuQid())) {
  next_ = g_slabHead[iid_][qid_];
  g_slabHead[iid_][qid_] = this;
  // Truncated to the name field, as the slab's name is only for reading.
  char name[kNameLen + 16];
  int n = std::snprintf(name, sizeof name, "%.*s.%d",
                        static_cast<int>(std::min<size_t>(groupName.size(), kNameLen)),
                        groupName.data(), instanceId);
  size_t len = std::min<size_t>(static_cast<size_t>(n), kNameLen - 1);
  std::memcpy(objName_, name, len);
  objName_[len] = '\0';
  SetSize(size);
}

BaseSlab::~BaseSlab() {
  for (BaseSlab** link = &g_slabHead[iid_][qid_]; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}

void BaseSlab::SetSize(int size) {
  // Record sizes are sizeof of the engine's own types.
  RPC_ASSERT(size);
  objSize_ = size;
  maxFreeCount_ = kMaxFreeBytes / size;
}

}  // namespace tyrn::fs
