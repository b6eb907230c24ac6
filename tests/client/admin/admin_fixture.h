// A started cluster with one client, for the volume, tiering, key-value
// and listing operations: the stand-in's state beside its namespace, and
// taps that see each request on its way to the stand-in's own handler.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/common/trace/trace_ids.h"
#include "standin/cluster/fs_admin.h"
#include "standin/cluster/fs_server.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {

class AdminTest : public NamespaceTest {
 protected:
  standin::FileAdmin& admin() { return files().admin(); }
  // Calls of file procedure `proc` on every node.
  int Calls(uint32_t proc);
  // What a tap saw, for any thread to read.
  template <class Req>
  class Seen {
   public:
    void Add(Req r) {
      std::lock_guard<std::mutex> l(mu_);
      all_.push_back(std::move(r));
    }
    std::vector<Req> All() {
      std::lock_guard<std::mutex> l(mu_);
      return all_;
    }

   private:
    std::mutex mu_;
    std::vector<Req> all_;
  };
  // Every request of `proc` that any node served, parsed, in arrival
  // order; the stand-in answers them as it would.
  template <class Req>
  std::shared_ptr<Seen<Req>> Tap(uint32_t proc) {
    auto seen = std::make_shared<Seen<Req>>();
    TapRaw(proc, [seen](const std::string& message) {
      Req in;
      in.ParseFromString(message);
      seen->Add(std::move(in));
    });
    return seen;
  }
  // A directory that anyone may change, so that the tests' own user may
  // make entries in it whoever runs them.
  FidMsg OpenDir(const std::string& path) { return Must(files().MakeDir(path, 0777)); }
  // The stand-in's root volume: its id and name container.
  uint32_t RootVolumeId();
  uint32_t RootCid() { return files().RootFid().cid(); }

 private:
  void TapRaw(uint32_t proc, std::function<void(const std::string&)> seen);
};

}  // namespace tyrn::fs::testing
