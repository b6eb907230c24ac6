// A table on a manual clock with a fake client behind it: the client's
// deferred unlinks and table-attribute fetches are recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/table_schema.pb.h"

namespace tyrn::fs {

inline FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq = 1) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

inline bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

struct UnlinkCall {
  FenClient* client;
  FidMsg parent;
  std::string name;
};

class FakeClientOps : public InodeClientOps {
 public:
  explicit FakeClientOps(InodeTab* tab) : tab_(tab) {}

  int Unlink(FenClient* client, const FidMsg& parent, const char* name) override {
    // Calls back into the table: a deadlock if the table's lock were held.
    tab_->IsMarkedForDelete(parent);
    MutexLock l(&mu_);
    unlinks_.push_back({client, parent, name});
    return unlinkResult_;
  }

  bool SetTableAttr(FenClient* /*client*/, Inode* inode) override {
    MutexLock l(&mu_);
    tableAttrAsks_++;
    if (!tableAttrOk_) return false;
    TableAttr a;
    a.set_json(true);
    a.set_clientcompression(true);
    inode->setTableAttr(a);
    return true;
  }

  std::vector<UnlinkCall> unlinks() {
    MutexLock l(&mu_);
    return unlinks_;
  }
  int tableAttrAsks() {
    MutexLock l(&mu_);
    return tableAttrAsks_;
  }
  void set_tableAttrOk(bool ok) {
    MutexLock l(&mu_);
    tableAttrOk_ = ok;
  }
  void set_unlinkResult(int r) {
    MutexLock l(&mu_);
    unlinkResult_ = r;
  }

 private:
  InodeTab* const tab_;
  Mutex mu_;
  std::vector<UnlinkCall> unlinks_ GUARDED_BY(mu_);
  int tableAttrAsks_ GUARDED_BY(mu_) = 0;
  bool tableAttrOk_ GUARDED_BY(mu_) = true;
  int unlinkResult_ GUARDED_BY(mu_) = 0;
};

class InodeTabTest : public testing::Test {
 protected:
  InodeTabTest() {
    Clock::SetForTesting(&clock_);
    tab_.set_client_ops(&ops_);
  }
  ~InodeTabTest() override { Clock::SetForTesting(nullptr); }

  // Attributes of a regular file as a server sends them.
  static AttrMsg FileAttrs(uint64_t size, uint64_t chunkSize = 0) {
    AttrMsg m;
    m.set_type(FTRegular);
    m.set_size(size);
    m.set_chunksize(chunkSize);
    return m;
  }

  InodeRef Open(const FidMsg& fid, uint64_t size = 0) {
    AttrMsg m = FileAttrs(size);
    return tab_.CreateOrUpdate(fid, nullptr, &m, true, false, true);
  }
  void CacheFile(const FidMsg& fid, uint64_t size = 0) {
    AttrMsg m = FileAttrs(size);
    tab_.Cache(fid, nullptr, &m, true);
  }
  bool Cached(const FidMsg& fid) {
    FenClntFileAttr a;
    bool usable;
    return tab_.FillFattrFromInodeCache(fid, &a, false, &usable) == 0;
  }

  ManualClock clock_;
  InodeTab tab_;
  FakeClientOps ops_{&tab_};
  int clientObject_ = 0;
  // Never dereferenced by the inode layer: only handed back to the ops.
  FenClient* const client_ = reinterpret_cast<FenClient*>(&clientObject_);
};

}  // namespace tyrn::fs
