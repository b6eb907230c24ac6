#include "fs/client/fileclient/cc/table/putbuffercontroller.h"

#include <algorithm>
#include <string>

#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/common/hash_table.h"
#include "fs/common/murmur_hash.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFERCONTROLLER_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kControllerBuckets = 8191;
constexpr uint64_t kFeedHashSeed = 0x7FFFFFFF;

using ControllerMap = HashTable<ControllerKey*, PutBufferController*>;

// Created at first use under controllerHashMapMtx; never freed.
ControllerMap* controllerHashMap GUARDED_BY(controllerHashMapMtx) = nullptr;

ControllerMap* MapLocked() REQUIRES(controllerHashMapMtx) {
  if (controllerHashMap == nullptr) {
    controllerHashMap =
        new ControllerMap(kControllerBuckets, HashControllerKey, EqualsControllerKey);
  }
  return controllerHashMap;
}

// A heap copy of `src` (FreeCopy), empty for an empty source.
StringRef OwnedCopy(const StringRef& src) {
  StringRef out;
  out.CopyMem(src, nullptr);
  return out;
}

}  // namespace

Mutex controllerHashMapMtx;

size_t HashControllerKey(ControllerKey* key) {
  uint64_t h =
      MurmurHash64A(key->rowKey.data(), static_cast<int>(key->rowKey.size()), kFeedHashSeed);
  h += static_cast<uint32_t>(key->primaryFid.cid() + key->primaryFid.cinum());
  return static_cast<size_t>(h);
}

bool EqualsControllerKey(ControllerKey* a, ControllerKey* b) {
  return a->primaryFid.cinum() == b->primaryFid.cinum() &&
         a->primaryFid.uniq() == b->primaryFid.uniq() &&
         a->primaryFid.cid() == b->primaryFid.cid() && a->rowKey.size() == b->rowKey.size() &&
         a->rowKey.view() == b->rowKey.view();
}

bool VardelPutBufferController::PossiblyDelete() {
  bool empty;
  {
    MutexLock l(&mtx_);
    empty = createdBuffers.empty();
  }
  if (empty) delete this;
  return empty;
}

bool VardelPutBufferController::GetFlushPermission(DbClntPutBuffer* pb) {
  MutexLock l(&mtx_);
  return !createdBuffers.empty() && createdBuffers.front() == pb;
}

bool VardelPutBufferController::GetFlushPermissionBlock(DbClntPutBuffer* pb) {
  MutexLock l(&mtx_);
  while (createdBuffers.empty() || createdBuffers.front() != pb) cond_.Wait(&mtx_);
  return true;
}

void VardelPutBufferController::ReturnFlushPermission(DbClntPutBuffer* /*pb*/) {
  MutexLock l(&mtx_);
}

void VardelPutBufferController::RegisterWithController(DbClntPutBuffer* pb) {
  MutexLock l(&mtx_);
  createdBuffers.push_back(pb);
}

void VardelPutBufferController::UnregisterWithController(DbClntPutBuffer* pb) {
  MutexLock l(&mtx_);
  createdBuffers.remove(pb);
  cond_.SignalAll();
}

PutBufferController* AttachToController(const FidMsg& fid, StringRef prefix, DbClntPutBuffer* pb) {
  ControllerKey probe;
  probe.primaryFid.CopyFrom(fid);
  probe.rowKey = prefix;
  char kbuf[kTracedKeyLen];
  TRACE(Client, Debug, "Getting controller for topicfeed %s",
        DumpPrintableString(prefix, kbuf, sizeof kbuf));
  MutexLock l(&controllerHashMapMtx);
  ControllerMap* map = MapLocked();
  PutBufferController* c = map->Lookup(&probe);
  if (c == nullptr) {
    auto* key = new ControllerKey;
    key->primaryFid.CopyFrom(fid);
    key->rowKey = OwnedCopy(prefix);
    key->copyMem = true;
    c = new VardelPutBufferController(key);
    map->Insert(key, c);
    TRACE(Client, Debug, "New controller for topicfeed %s created",
          DumpPrintableString(prefix, kbuf, sizeof kbuf));
  }
  c->RegisterWithController(pb);
  return c;
}

void DetachFromController(PutBufferController* c, DbClntPutBuffer* pb, bool afterFlush) {
  if (afterFlush) c->ReturnFlushPermission(pb);
  MutexLock l(&controllerHashMapMtx);
  c->UnregisterWithController(pb);
  ControllerKey* key = c->key;
  if (c->PossiblyDelete()) {
    MapLocked()->Remove(key);
    delete key;
  }
}

int NumControllers() {
  MutexLock l(&controllerHashMapMtx);
  return controllerHashMap == nullptr ? 0 : static_cast<int>(controllerHashMap->size());
}

size_t GetVardelTopicFeedSize(const StringRef& rowKey) {
  if (rowKey.data() == nullptr || rowKey.empty() || rowKey.data()[0] == ':') return 0;
  for (size_t i = 1; i < rowKey.size(); ++i) {
    if (rowKey.data()[i] == ':') return i;
  }
  return 0;
}

void GetVardelStartAndEndKeyForPutBuffer(const StringRef& tStart, const StringRef& tEnd,
                                         const StringRef& rowKey, StringRef* outStart,
                                         StringRef* outEnd) {
  const size_t f = GetVardelTopicFeedSize(rowKey);
  const StringRef prefix(rowKey.data(), f + 1);
  *outStart = OwnedCopy(tStart.cmp(prefix) >= 0 ? tStart : prefix);
  std::string feedEnd(rowKey.data(), f);
  feedEnd.push_back(';');  // the byte after ':'
  const StringRef e(feedEnd);
  *outEnd = OwnedCopy(!tEnd.empty() && tEnd.cmp(e) <= 0 ? tEnd : e);
}

}  // namespace tyrn::fs
