// Wire encodings of the container-location server's messages: repeated ids
// one tag each, negative numbers as ten bytes, 64-bit values whole, and the
// provisional numbers from 1000 up as two-byte tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fs/proto/proto_io.h"
#include "fs/proto/qarn.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

constexpr int32_t kHost10_1_2_3 = 0x0A010203;
constexpr auto kHost192_168_1_20 = static_cast<int32_t>(0xC0A80114u);  // negative
constexpr int32_t kPort = 5660;

void FillServer(Server* s) {
  s->set_serverid(7);
  auto* ip = s->add_ips();
  ip->set_host(kHost10_1_2_3);
  ip->set_port(kPort);
}

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"ContainerLookupListsIdsOneTagEach",
     Build<qarn::ContainerLookupRequest>([](qarn::ContainerLookupRequest& m) {
       m.add_containerid(2049);
       m.add_containerid(256000049);
       m.mutable_creds()->set_uid(1000);
       m.mutable_creds()->add_gids(1000);
       m.mutable_creds()->add_gids(20);
     }),
     "088110"
     "08b180897a"  // two ids, one tag each
     "1a08"        // creds 3
     "08e807"
     "10e807"
     "1014"},
    {"ContainerInfoCarriesServersAndFlagsUnderProvisionalNumbers",
     Build<qarn::ContainerInfo>([](qarn::ContainerInfo& m) {
       m.set_containerid(256000049);
       m.set_rwcontainerid(2049);
       FillServer(m.add_servers());
       FillServer(m.mutable_master());
       m.set_issnapshot(true);
       m.set_ismirror(false);
       m.set_srcclustername("c2");
     }),
     "08b180897a"  // containerid 1
     "488110"      // rwcontainerid 9
     "c23e0c"      // servers 1000
     "0807"
     "3208"
     "0883848450"
     "109c2c"
     "ca3e0c"  // master 1001
     "0807"
     "3208"
     "0883848450"
     "109c2c"
     "d03e01"        // issnapshot 1002
     "d83e00"        // ismirror 1003
     "e23e026332"},  // srcclustername 1004
    {"FailedServerReportWritesAHighAddressAsTenBytes",
     Build<qarn::ContainerOnFileServerFailRequest>([](qarn::ContainerOnFileServerFailRequest& m) {
       m.set_containerid(2049);
       m.mutable_failedserver()->set_host(kHost192_168_1_20);
       m.mutable_failedserver()->set_port(kPort);
     }),
     "c03e8110"                // containerid 1000
     "ca3e0e"                  // failedserver 1001
     "089482a085fcffffffff01"  // 192.168.1.20
     "109c2c"},
    {"ContainerPageRequestMixesKnownAndProvisionalNumbers",
     Build<qarn::VolumeContainersMapRequest>([](qarn::VolumeContainersMapRequest& m) {
       m.set_volumeid(12);
       m.set_startcontainerid(2050);
       m.set_numcontainers(100);
       m.mutable_creds()->set_uid(0);
       m.set_namecontainerid(2049);
     }),
     "180c"  // volumeid 3
     "288210"
     "3064"
     "c23e020800"  // creds 1000
     "c83e8110"},  // namecontainerid 1001
    {"ContainerPageReplyMarksMoreToCome",
     Build<qarn::VolumeContainersMapResponse>([](qarn::VolumeContainersMapResponse& m) {
       m.set_status(0);
       m.add_containers()->set_containerid(2049);
       m.add_containers()->set_containerid(2050);
       m.set_hasmorecontainers(true);
     }),
     "0800"
     "1203088110"
     "1203088210"
     "2001"},
    {"SnapshotInfoKeepsItsHighNumbersAndAFullVerifier",
     Build<qarn::SnapshotInfo>([](qarn::SnapshotInfo& m) {
       m.set_snapshotid(256000050);
       m.set_snapshotinprogress(true);
       m.set_verifier(0x8000000000000001u);
     }),
     "58b280897a"
     "6001"
     "900181808080808080808001"},  // verifier 18
    {"ClusterInfoReplyPutsTheConnectStringAtSixteen",
     Build<qarn::ClusterInfoResponse>([](qarn::ClusterInfoResponse& m) {
       m.set_status(0);
       m.set_clustercapacitysizemb(1 << 20);
       m.set_clusteroccupiedsizemb(3);
       m.set_zkconnectstring("zk:5181");
     }),
     "0800"
     "10808040"
     "1803"
     "8201077a6b3a35313831"},  // zkconnectstring 16
    {"OffloadTaskWritesA64BitGatewayAndANegativeStatus",
     Build<qarn::UpdateTaskStatusRequest>([](qarn::UpdateTaskStatusRequest& m) {
       m.set_op(qarn::RECALL);
       auto* t = m.mutable_otask();
       t->set_gatewayid(uint64_t{1} << 32);
       t->set_volid(2);
       t->set_op(qarn::RECALL);
       t->set_state(3);
       t->set_status(-5);
     }),
     "1001"
     "2217"  // otask 4
     "088080808010"
     "1002"
     "1801"
     "2003"
     "28fbffffffffffffffff01"},
    {"CompactionTaskNumbersStateAndStatusFromThree",
     Build<qarn::UpdateTaskStatusRequest>([](qarn::UpdateTaskStatusRequest& m) {
       m.set_op(qarn::COMPACTION);
       auto* t = m.mutable_ctask();
       t->set_volid(7);
       t->set_state(2);
       t->set_status(0);
     }),
     "1002"
     "1a06"  // ctask 3
     "1007"
     "1802"
     "2000"},
    {"ServerTicketReplyCarriesTheTicketAtAProvisionalNumber",
     Build<qarn::ServerTicketResponse>([](qarn::ServerTicketResponse& m) {
       m.set_status(0);
       m.mutable_serverticket()->set_encryptedticket(std::string("\x01\x02", 2));
       m.mutable_serverticket()->set_expirytime(5);
     }),
     "0800"
     "c23e06"  // serverticket 1000
     "0a020102"
     "2005"},
    {"ResolvedUserComesBackAsCredentials",
     Build<qarn::ResolveUserResponse>([](qarn::ResolveUserResponse& m) {
       m.set_status(0);
       m.mutable_creds()->set_uid(1001);
       m.mutable_creds()->add_gids(1001);
       m.mutable_creds()->add_gids(4);
     }),
     "0800"
     "c23e08"
     "08e907"
     "10e907"
     "1004"},
});

// A server's storage pool names its cluster by a two-word id that must be
// whole; a container record holding a half id is refused both ways.
TEST(QarnMessagesTest, ContainerInfoWithAHalfClusterIdIsRefused) {
  qarn::ContainerInfo info;
  info.set_containerid(2049);
  info.add_servers()->mutable_spinfo()->mutable_clusteruuid()->set_id640(1);
  std::string bytes;
  EXPECT_FALSE(SerializeMessage(info, &bytes));

  // containerid 2049, servers 1000 { spinfo 8 { clusteruuid 2 { id640 1 } } }
  const std::string half("\x08\x81\x10\xc2\x3e\x06\x42\x04\x12\x02\x08\x01", 12);
  qarn::ContainerInfo parsed;
  EXPECT_FALSE(ParseMessage(&parsed, half));
}

}  // namespace
}  // namespace tyrn::fs::testing
