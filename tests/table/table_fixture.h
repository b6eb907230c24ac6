// A client of a started stand-in cluster that serves tables, plain or
// secure, with helpers to make tables directly in the stand-in and to read
// what the table servers were sent.
//
// The cluster has a volume "tables" mounted at /tables: its name container
// on nodes 0, 1, 2 (master 0) and data containers mastered by nodes 1 and
// 2, which take the tablets in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/proto/table_admin.pb.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/table_server.h"
#include "standin/cluster/table_store.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

struct TableSetup {
  const char* name;
  bool secure = false;
  bool proxyTicket = false;  // the secure client's ticket may act for others
};

inline const TableSetup kTableSetups[] = {{"Plain"}, {"Secure", true}};
// For tests whose callers act for other users, which on a secure cluster
// takes a ticket that may do so.
inline const TableSetup kTableSetupsActingForOthers[] = {{"Plain"}, {"Secure", true, true}};
inline std::string TableSetupName(const ::testing::TestParamInfo<TableSetup>& info) {
  return info.param.name;
}

class TableTest : public ClientTest {
 protected:
  static constexpr const char* kVolume = "tables";
  static constexpr const char* kDir = "/tables";

  // Tests call Start themselves, with their setup.
  void SetUp() override {}
  void TearDown() override;
  void Start(const TableSetup& s = kTableSetups[0]);

  standin::TableStore& tables() { return cluster_->tables(); }
  // The calling user, whom the client's requests name.
  static standin::Caller Me();
  // A table made directly in the stand-in, owned by the calling user unless
  // the shape names another owner; fails the test when it cannot be made.
  FidMsg MakeTable(const std::string& path, standin::TableShape shape = {});
  // The same at kDir + "/" + name, made wire-secure on a secure cluster,
  // its fid in *fid, and opened by the client; null (the test failed) when
  // either fails. The caller closes it.
  Inode* MakeAndOpenTable(const std::string& name, standin::TableShape shape, FidMsg* fid);
  // A volume `name` that mirrors a new volume of this cluster, mounted at
  // "/" + name, with data containers laid out as those of "tables"; with
  // `masterless` none of its containers has a master.
  void MakeMirrorVolume(const std::string& name, bool masterless);
  // The table at `path` opened on client_; null, with the test failed, when
  // it does not open.
  Inode* OpenTableOrFail(const std::string& path);
  // The name container and data containers of the "tables" volume.
  std::vector<uint32_t> VolumeContainers();

  // Every logged call of (program, procedure), node by node, each in the
  // order of arrival.
  std::vector<standin::LogEntry> Logged(uint32_t procedure,
                                        uint32_t program = standin::kTableProgram);
  // The request messages of those calls.
  template <class M>
  std::vector<M> Sent(uint32_t procedure, uint32_t program = standin::kTableProgram) {
    std::vector<M> out;
    for (const standin::LogEntry& e : Logged(procedure, program)) {
      M m;
      EXPECT_TRUE(e.Parse(&m)) << "procedure " << procedure;
      out.push_back(std::move(m));
    }
    return out;
  }
  int Calls(uint32_t procedure, uint32_t program = standin::kTableProgram);
  // `fault` for calls nth .. nth + times - 1 of the procedure on every node.
  void OnAllNodes(uint32_t procedure, standin::Fault fault, int nth = 0, int times = 1,
                  uint32_t program = standin::kTableProgram);

  // `fault` for the next call of the procedure on every node.
  void OnNextCall(uint32_t proc, standin::Fault fault);
  void ClearFaults();

  TableSetup setup_;
  ClientPtr client_;
  uint32_t volumeId_ = 0;
};

}  // namespace tyrn::fs::testing
