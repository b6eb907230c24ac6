// What the generated records promise beyond their byte encodings: required
// fields guard both directions, defaults, packed input, unknown values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fs/proto/common.pb.h"
#include "fs/proto/error.pb.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/rpcadminserver.pb.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

using google::protobuf::MessageLite;

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

struct IncompleteCase {
  const char* name;
  std::function<std::unique_ptr<MessageLite>()> build;
};

template <class M>
std::function<std::unique_ptr<MessageLite>()> Make(std::function<void(M&)> fill) {
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<MessageLite>(std::move(m));
  };
}

TEST(SchemaRulesTest, MissingRequiredFieldAtAnyDepthFailsBothWays) {
  const IncompleteCase cases[] = {
      {"time without husec", Make<FileTimeMsg>([](FileTimeMsg& m) { m.set_sec(1); })},
      {"weak attributes with half a time",
       Make<AttrWeakMsg>([](AttrWeakMsg& m) { m.mutable_mtime()->set_sec(1); })},
      {"set-attributes with half a time",
       Make<SetattrMsg>([](SetattrMsg& m) { m.mutable_ctime()->set_husec(1); })},
      {"server with half an identifier in its pool",
       Make<Server>([](Server& m) { m.mutable_spinfo()->mutable_clusteruuid()->set_id640(1); })},
      {"inode page with half a time",
       Make<GetInodeAttributesResponse>([](GetInodeAttributesResponse& m) {
         m.mutable_inodelist()->add_inodemetadata()->mutable_attributes()->mutable_ctime()->set_sec(
             1);
       })},
      {"access list entry without principal",
       Make<AccessControlList>([](AccessControlList& m) { m.add_acl()->set_allow(1); })},
      {"header without request flag", Make<RpcHeader>([](RpcHeader& m) {
         m.set_version(1);
         m.set_epoch(1);
         m.set_program_proc(1);
         m.set_sequence(1);
         m.set_callid(1);
       })},
      {"removal without host", Make<RemoveBindingRequest>([](RemoveBindingRequest&) {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = c.build();
    std::string out = "kept";
    EXPECT_FALSE(SerializeMessage(*msg, &out));
    EXPECT_EQ(out, "kept");
    char buf[64];
    EXPECT_FALSE(SerializeMessageToArray(*msg, buf, sizeof buf));

    const std::string partial = msg->SerializePartialAsString();
    auto back = c.build();
    back->Clear();
    EXPECT_FALSE(ParseMessage(back.get(), partial));
  }
}

TEST(SchemaRulesTest, AbsentFieldsReadTheirDefaults) {
  const SetattrMsg sattr;
  EXPECT_TRUE(sattr.setserverctime());
  EXPECT_TRUE(sattr.cancompress());
  EXPECT_EQ(sattr.type(), FTRegular);
  EXPECT_FALSE(sattr.has_setserverctime());

  const AttrMsg attr;
  EXPECT_EQ(attr.type(), FTRegular);
  const FileACE ace;
  EXPECT_EQ(ace.accesstype(), AceRead);
  const IPAddress ip;
  EXPECT_TRUE(ip.syncreplica());
  EXPECT_EQ(ip.state(), IPAddress::VALID);
  const Server server;
  EXPECT_TRUE(server.syncreplica());
  EXPECT_EQ(server.state(), Server::VALID);
  const AlarmMsg alarm;
  EXPECT_EQ(alarm.alarmid(), CLUSTER_ALARM_UPGRADE_IN_PROGRESS);
  EXPECT_EQ(ExtendedError().ecode(), ErrSomeGatewaysUnreachable);
  EXPECT_EQ(RpcHeader().version(), 1u);

  TyrnClusterDefaults d;
  EXPECT_EQ(d.clusterrootname(), "tyrn.cluster.root");
  EXPECT_EQ(d.clusterrootpath(), "/");
  EXPECT_EQ(d.rwcontainermin(), 2048u);
  EXPECT_EQ(d.rwcontainermax(), 256000000u);
  EXPECT_EQ(d.snapcontainermin(), 256000048u);
  EXPECT_EQ(d.clustername(), "tyrn.default.cluster");
  EXPECT_EQ(d.qarnstorename(), "tyrn.qarn.internal");
  EXPECT_EQ(d.qarnstoreoldname(), "tyrn.kvstore.table");
  EXPECT_EQ(d.maxvolumereplication(), 6u);
  EXPECT_EQ(d.rwvolumemin(), 10u);
  EXPECT_EQ(d.rwvolumemax(), 256000000u);
  EXPECT_EQ(d.snapshotmin(), 256000048u);
  EXPECT_EQ(d.snapcontainermax(), 2147483600);
  EXPECT_EQ(d.mirrortimeskewtolerancesec(), 3600u);
  d.set_clusterrootname("other");
  d.clear_clusterrootname();
  EXPECT_EQ(d.clusterrootname(), "tyrn.cluster.root");
}

TEST(SchemaRulesTest, PackedNumbersParseAndAreWrittenBackUnpacked) {
  // IPPort hosts {10.1.2.3, 5} packed, then port 7.
  IPPort port;
  ASSERT_TRUE(ParseMessage(&port, Bytes({0x0a, 0x05, 0x83, 0x84, 0x84, 0x50, 0x05, 0x10, 0x07})));
  ASSERT_EQ(port.hosts_size(), 2);
  EXPECT_EQ(port.hosts(0), 0x0A010203);
  EXPECT_EQ(port.hosts(1), 5);
  std::string out;
  ASSERT_TRUE(SerializeMessage(port, &out));
  EXPECT_EQ(out, Bytes({0x08, 0x83, 0x84, 0x84, 0x50, 0x08, 0x05, 0x10, 0x07}));

  // Group ids {1, 2} packed.
  CredentialsMsg creds;
  ASSERT_TRUE(ParseMessage(&creds, Bytes({0x12, 0x02, 0x01, 0x02})));
  ASSERT_EQ(creds.gids_size(), 2);
  out.clear();
  ASSERT_TRUE(SerializeMessage(creds, &out));
  EXPECT_EQ(out, Bytes({0x10, 0x01, 0x10, 0x02}));

  // Secondary ports {1, 2} packed.
  Server server;
  ASSERT_TRUE(ParseMessage(&server, Bytes({0x72, 0x02, 0x01, 0x02})));
  ASSERT_EQ(server.secondaryports_size(), 2);
  EXPECT_EQ(server.secondaryports(1), 2);
}

// The lite runtime keeps unknown values aside and writes them back; what
// matters to readers is that the field reads as absent.
TEST(SchemaRulesTest, UnknownEnumerationValueLeavesTheFieldUnset) {
  AttrMsg attr;
  ASSERT_TRUE(ParseMessage(&attr, Bytes({0x10, 14})));  // type 14
  EXPECT_FALSE(attr.has_type());
  EXPECT_EQ(attr.type(), FTRegular);

  IPAddress ip;
  ASSERT_TRUE(ParseMessage(&ip, Bytes({0x38, 0x06})));  // state 6
  EXPECT_FALSE(ip.has_state());
  EXPECT_EQ(ip.state(), IPAddress::VALID);

  FileACE ace;
  ASSERT_TRUE(ParseMessage(&ace, Bytes({0x08, 0x04, 0x12, 0x01, 'x'})));  // accesstype 4
  EXPECT_FALSE(ace.has_accesstype());
  EXPECT_EQ(ace.accesstype(), AceRead);
  EXPECT_EQ(ace.boolexp(), "x");

  TicketDescriptor desc;
  ASSERT_TRUE(ParseMessage(&desc, Bytes({0x08, 0x07})));
  EXPECT_FALSE(desc.has_keytype());
  EXPECT_EQ(desc.keytype(), QarnKey);

  ExtendedError err;
  ASSERT_TRUE(ParseMessage(&err, Bytes({0x08, 0xef, 0x07})));  // ecode 1007
  EXPECT_FALSE(err.has_ecode());
}

TEST(SchemaRulesTest, UnknownFieldNumbersAreSkipped) {
  AttrMsg attr;  // number 1 is not in the record
  ASSERT_TRUE(ParseMessage(&attr, Bytes({0x08, 0x05, 0x18, 0x07})));
  EXPECT_EQ(attr.mode(), 7u);
  IPAddress ip;  // nor is 4 in an address
  ASSERT_TRUE(ParseMessage(&ip, Bytes({0x20, 0x09, 0x10, 0x02})));
  EXPECT_EQ(ip.port(), 2);
}

TEST(SchemaRulesTest, EnumerationsAcceptExactlyTheirMembers) {
  EXPECT_TRUE(FileSubType_IsValid(8));
  EXPECT_TRUE(FileSubType_IsValid(15));
  for (int v : {9, 14, 16}) EXPECT_FALSE(FileSubType_IsValid(v)) << v;
  EXPECT_TRUE(FSAccessType_IsValid(20));
  EXPECT_TRUE(FSAccessType_IsValid(23));
  for (int v : {0, 4, 19}) EXPECT_FALSE(FSAccessType_IsValid(v)) << v;
  EXPECT_TRUE(ContainerReplType_IsValid(99));
  for (int v : {0, 3}) EXPECT_FALSE(ContainerReplType_IsValid(v)) << v;
  EXPECT_TRUE(FSAuditOperations_IsValid(34));
  EXPECT_TRUE(FSAuditOperations_IsValid(63));
  for (int v : {35, 62}) EXPECT_FALSE(FSAuditOperations_IsValid(v)) << v;
  for (int v : {1, 10, 55, 57, 58, 59, 71}) EXPECT_FALSE(AlarmId_IsValid(v)) << v;
  EXPECT_TRUE(AlarmId_IsValid(151));
  EXPECT_FALSE(FileType_IsValid(0));
  EXPECT_TRUE(ServerKeyType_IsValid(ServerKeyTypeMax));
  for (int v : {1006, 1009, 1015}) EXPECT_FALSE(ErrorCode_IsValid(v)) << v;
}

}  // namespace
}  // namespace tyrn::fs
