// Clusters that the C front ends reach by name: each test's stand-in
// clusters are written to the clusters file of the process's installation
// directory, which the one process start of this binary reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "standin/cluster/cluster.h"

namespace tyrn::fs::testing {

// The installation directory of the process (made once).
const std::string& TestHome();
// Writes `text` to `rel` under `home`.
void WriteFile(const std::string& home, const std::string& rel, const std::string& text);

class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a cluster of a name unique to the process, adds it to the
  // clusters file and returns it; with `local` its first node is on this
  // node. A secure one gets an ordinary ticket of the calling user (with
  // `proxyTicket` one that may act for other users), which the process's
  // ticket file setting names until the test ends.
  standin::Cluster* AddCluster(const std::string& stem = "c", bool local = false,
                               bool secure = false, bool proxyTicket = false);
  // A plain cluster started on first use and kept for the life of the
  // process: the default cluster (the clusters file's first) when nothing
  // was added before it.
  static standin::Cluster* LastingCluster();
  // The registry's client of a cluster, released and destroyed at the end.
  FenClient* Connect(standin::Cluster* c);
  // A client the test got otherwise, destroyed at the end.
  FenClient* Keep(FenClient* c);

  std::vector<std::unique_ptr<standin::Cluster>> clusters_;
  std::vector<FenClient*> clients_;
  std::string ticketFile_;
};

}  // namespace tyrn::fs::testing
