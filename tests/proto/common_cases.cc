// Wire encodings of the shared records. Addresses are 10.1.2.3 (0x0A010203)
// and 192.168.1.20 (0xC0A80114); the second is a negative int32 and so takes
// ten bytes.
#include "fs/proto/common.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

constexpr int32_t kLowAddr = 0x0A010203;
constexpr int32_t kHighAddr = static_cast<int32_t>(0xC0A80114u);

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"FreshRecordsWithNonZeroDefaultsWriteNothing", Build<SetattrMsg>([](SetattrMsg&) {}), ""},
    {"ClusterDefaultsTravelAsNothing", Build<TyrnClusterDefaults>([](TyrnClusterDefaults&) {}), ""},
    {"DefaultValuesSetExplicitlyAreWritten", Build<SetattrMsg>([](SetattrMsg& m) {
       m.set_setservermtime(true);
       m.mutable_mtime()->set_sec(1);
       m.mutable_mtime()->set_husec(2340);
       m.set_setserverctime(false);
       m.set_cancompress(false);
       m.set_size64(0);
       m.set_type(FTDirectory);
       m.set_audit(true);
     }),
     "3801"            // 7 setservermtime
     "4205080110a412"  // 8 mtime {1, 2340}
     "4800"            // 9 setserverctime false
     "6000"            // 12 cancompress false
     "980100"          // 19 size64 0
     "d80102"          // 27 type FTDirectory: two-byte tag
     "e00101"},        // 28 audit
    {"DeviceAttributesWithNegativeMinorAndLargeSize", Build<AttrMsg>([](AttrMsg& m) {
       m.set_type(FTDevice);
       m.set_size(uint64_t{1} << 32);
       m.mutable_mtime()->set_sec(128);
       m.mutable_mtime()->set_husec(9999);
       m.set_devmajor(8);
       m.set_devminor(-1);
     }),
     "100b"                        // 2 type
     "388080808010"                // 7 size 2^32
     "7206088001108f4e"            // 14 mtime {128, 9999}
     "e80108"                      // 29 device major
     "f001ffffffffffffffffff01"},  // 30 device minor -1
    {"AddressesAreSignedAndHighOnesTakeTenBytes", Build<IPAddress>([](IPAddress& m) {
       m.set_host(kHighAddr);
       m.set_port(5660);
       m.set_syncreplica(false);
       m.set_hostname("n1");
       m.set_state(IPAddress::RESYNC);
     }),
     "089482a085fcffffffff01"  // 1 host
     "109c2c"                  // 2 port
     "1800"                    // 3 syncreplica false
     "32026e31"                // 6 hostname
     "3802"},                  // 7 state
    {"AddressGroupsAreWrittenUnpacked", Build<IPPort>([](IPPort& m) {
       m.add_hosts(kLowAddr);
       m.add_hosts(kHighAddr);
       m.set_port(7222);
     }),
     "0883848450"              // hosts[0]
     "089482a085fcffffffff01"  // hosts[1]
     "10b638"},                // port
    {"ServerNestsAddressesPoolAndIdentifier", Build<Server>([](Server& m) {
       m.set_serverid(5);
       m.set_state(Server::INVALID);
       auto* ip = m.add_ips();
       ip->set_host(kLowAddr);
       ip->set_port(5660);
       auto* sp = m.mutable_spinfo();
       sp->set_spid("sp1");
       sp->mutable_clusteruuid()->set_id640(~uint64_t{0});
       sp->mutable_clusteruuid()->set_id641(1);
       m.add_secondaryports(7222);
       m.add_secondaryports(7223);
     }),
     "0805"                            // 1 serverid
     "2004"                            // 4 state INVALID
     "32080883848450109c2c"            // 6 ips[0]
     "42140a03737031"                  // 8 spinfo: spid "sp1"
     "120d08ffffffffffffffffff011001"  //   clusteruuid
     "70b63870b738"},                  // 14 secondaryports, unpacked
    {"AccessEntriesKeepRawBytesAndEmptyElements", Build<FileACEs>([](FileACEs& m) {
       auto* ace = m.add_aces();
       ace->set_accesstype(AceWrite);
       ace->set_boolexp(std::string("\xff\x00", 2));
       m.add_aces();
       m.set_noinherit(true);
     }),
     "0a0608021202ff00"  // aces[0]
     "0a00"              // aces[1], all defaults
     "1001"},
    {"AlarmInstanceIdsAreUnpackedSignedVarints", Build<AlarmMsg>([](AlarmMsg& m) {
       m.set_alarmid(VOLUME_ALARM_CANNOT_MIRROR);
       m.add_instanceids(-1);
       m.add_instanceids(5);
     }),
     "1066"                    // 2 alarmid 102
     "48ffffffffffffffffff01"  // 9 instanceids[0] -1
     "4805"},                  //   instanceids[1]
    {"FeatureListKeepsAnEmptyName", Build<FeatureList>([](FeatureList& m) {
       m.add_feature("abc");
       m.add_feature("");
     }),
     "0a03616263"  // "abc"
     "0a00"},      // ""
    {"InodePageNestsAttributesThreeDeep",
     Build<GetInodeAttributesResponse>([](GetInodeAttributesResponse& m) {
       m.set_status(0);
       auto* inode = m.mutable_inodelist()->add_inodemetadata();
       inode->set_inum(2);
       inode->mutable_attributes()->mutable_ctime()->set_sec(1);
       inode->mutable_attributes()->mutable_ctime()->set_husec(0);
       inode->mutable_attributes()->set_type(FTDirectory);
       m.set_eod(true);
       m.mutable_cookie()->set_inum(3);
     }),
     "0800"                  // 1 status 0
     "120e1a0c0802"          // 2 inodelist: inodemetadata[0]: inum
     "1a081a04080110003802"  //   attributes: ctime {1, 0}, type
     "1801"                  // 3 eod
     "22020803"},            // 4 cookie {inum 3}
});

}  // namespace
}  // namespace tyrn::fs::testing
