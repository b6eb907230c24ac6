// Gets for the engine's tests: one that records what the engine asks of it
// and keeps the bytes of the row it is answered with, and the gets of one
// call, which free the reply arenas they were handed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/common/arena.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs::testing {

class OneVersion final : public ApiCommonRowConstraint {
 public:
  OneVersion() : ApiCommonRowConstraint(false) {}
  void encodeRowConstraintMsg(RowConstraint* out, bool, bool) override { out->set_maxversions(1); }
};

// A get that records what the engine asks of it and keeps the bytes of the
// row it is answered with.
class TestGet final : public ApiCommonGet {
 public:
  explicit TestGet(std::string key) : key_(std::move(key)), ref_(key_) {}

  void setAllocator(uint64_t arena) override {
    allocator = arena;
    allocatorCalls++;
  }
  ApiCommonRowConstraint* getRowConstraint() override {
    asked += "c";
    return &rc_;
  }
  void releaseRowConstraint(ApiCommonRowConstraint*) override { asked += "C"; }
  FilterMsg* getFilterMsg() override {
    asked += "f";
    return nullptr;
  }
  void releaseFilterMsg(FilterMsg*) override { asked += "F"; }
  StringRef* getKey() override {
    asked += "k";
    return &ref_;
  }
  void releaseKey(StringRef*) override { asked += "K"; }
  int setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool, Arena*) override {
    results++;
    uint64_t n = 0;
    for (const FamilyValueIndex& v : row.values()) n += v.length();
    std::span<const char> p = op->payload();
    if (row.offset() + n > p.size()) return EPROTO;
    bytes.assign(p.data() + row.offset(), n);
    return resultError;
  }
  void setEnv(void* e) override { env = e; }
  void* getEnv() override { return env; }

  // Whether the row came back holding the key's value.
  bool Holds(const std::string& value) const { return bytes.find(value) != std::string::npos; }

  std::string asked;
  int results = 0;
  std::string bytes;
  uint64_t allocator = 0;
  int allocatorCalls = 0;
  int resultError = 0;
  void* env = nullptr;

 private:
  std::string key_;
  StringRef ref_;
  OneVersion rc_;
};

// The gets of one call, with the engine's view of them.
struct Gets {
  explicit Gets(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      own.push_back(std::make_unique<TestGet>(k));
      ptrs.push_back(own.back().get());
    }
  }
  ~Gets() {
    if (!own.empty()) apiCommonFreeArenas(reinterpret_cast<Arena*>(own[0]->allocator));
  }
  TestGet& operator[](size_t i) { return *own[i]; }
  int Results() const {
    int n = 0;
    for (const auto& g : own) n += g->results;
    return n;
  }

  std::vector<std::unique_ptr<TestGet>> own;
  std::vector<ApiCommonGet*> ptrs;
};

}  // namespace tyrn::fs::testing
