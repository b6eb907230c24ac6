// Wire encodings of the file server's messages: nested fids and credentials,
// repeated fields one tag per element, two-byte tags past field 15, negative
// 32- and 64-bit numbers, a default of true, and required reply statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/proto/proto_io.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

void SetFid(FidMsg* f, uint32_t cid, uint32_t cinum, uint32_t uniq) {
  f->set_cid(cid);
  f->set_cinum(cinum);
  f->set_uniq(uniq);
}

[[maybe_unused]] const bool kRegistered = RegisterEncodingCases({
    {"PathWalkKeepsComponentsInOrderWithRepeats",
     Build<PathWalkPlusRequest>([](PathWalkPlusRequest& m) {
       SetFid(m.mutable_parent(), 2049, 16, 2);
       for (std::string c : {"a", ".", "a"}) m.add_pathcomponents(std::move(c));
       m.mutable_creds()->set_uid(1000);
       m.mutable_creds()->add_gids(1000);
       m.mutable_creds()->add_gids(0);
     }),
     "0a0708811010101802"      // 1 parent {2049, 16, 2}
     "120161"                  // 2 "a"
     "12012e"                  // 2 "."
     "120161"                  // 2 "a"
     "1a0808e80710e8071000"},  // 3 creds {uid 1000, gids 1000 and 0, unpacked}
    {"PathWalkWithoutComponentsSendsOnlyAnEmptyParent",
     Build<PathWalkPlusRequest>([](PathWalkPlusRequest& m) { m.mutable_parent(); }), "0a00"},
    {"PathWalkReplyStoppedAtAVolumeLink", Build<PathWalkPlusResponse>([](PathWalkPlusResponse& m) {
       m.set_status(0);
       m.set_pstatus(WalkAbortedAtVolLink);
       auto* r = m.add_presult();
       SetFid(r->mutable_node(), 7, 16, 2);
       r->mutable_attr()->set_type(FTVolLink);
       r->mutable_attr()->set_volname("v");
     }),
     "0800"                // 1 status
     "1003"                // 2 pstatus
     "1a10"                // 3 presult
     "0a06080710101802"    //   1 node
     "120610048a010176"},  //   2 attr {type 4, 17 volname "v"}
    {"NegativeStatusTakesTenBytes",
     Build<ListXAttrResponse>([](ListXAttrResponse& m) { m.set_status(-1); }),
     "08ffffffffffffffffff01"},
    {"AttributeNamesMayBeEmpty", Build<ListXAttrResponse>([](ListXAttrResponse& m) {
       m.set_status(0);
       m.add_names(std::string("user.a"));
       m.add_names(std::string());
     }),
     "0800"
     "1206757365722e61"  // 2 "user.a"
     "1200"},            // 2 ""
    {"DeviceNumbersKeepTheirWireNumbers", Build<CreateDevRequest>([](CreateDevRequest& m) {
       m.mutable_parent()->set_cid(5);
       m.set_name("p");
       m.set_subtype(FSTDevChar);
       m.set_devmajor(8);
       m.set_devminor(-1);
       m.set_needrespattrs(true);
     }),
     "0a020805"                // 1 parent
     "120170"                  // 2 name
     "1804"                    // 3 subtype
     "2008"                    // 4 major
     "28ffffffffffffffffff01"  // 5 minor -1
     "3001"},                  // 6 needrespattrs
    {"SnapshotRequestWritesAnExplicitFalseOverItsTrueDefault",
     Build<SnapVolumeV2Request>([](SnapVolumeV2Request& m) {
       m.set_snapname("s1");
       m.set_volid(7);
       m.set_rwrootcid(2050);
       m.set_ismirrorsnapshot(true);
       m.set_expirationtime(-1);
       m.set_verifier(uint64_t{1} << 40);
       m.set_matchfeaturelist(false);
     }),
     "0a027331"                // 1 snapname
     "1007"                    // 2 volid
     "188210"                  // 3 rwrootcid 2050
     "2001"                    // 4 ismirrorsnapshot
     "28ffffffffffffffffff01"  // 5 expirationtime -1 (int64)
     "40808080808020"          // 8 verifier 2^40
     "5000"},                  // 10 matchfeaturelist false
    {"ContainerAttributesSkipNumberFive", Build<ContainerAttrMsg>([](ContainerAttrMsg& m) {
       m.set_isquotafull(true);
       m.set_volumeid(6);
     }),
     "2001"    // 4 isquotafull
     "3006"},  // 6 volumeid
    {"FidMapReplyListsHolesAsEmptyFids", Build<GetFidMapResponse>([](GetFidMapResponse& m) {
       m.set_status(0);
       m.set_eof(true);
       SetFid(m.add_fid(), 2049, 3, 4);
       m.add_fid();
     }),
     "0800"
     "1801"  // 3 eof
     "22070881101003"
     "1804"    // 4 fid {2049, 3, 4}
     "2200"},  // 4 fid {}
    {"LocalReadNamesItsPagesOneTagEach", Build<ReadFileRequest>([](ReadFileRequest& m) {
       SetFid(m.mutable_fid(), 1, 2, 3);
       m.set_offset(65536);
       m.set_count(8192);
       m.set_shmsegid(42);
       m.add_shmindex(0);
       m.add_shmindex(300);
       m.set_isremote(false);
       m.set_clientid(1);
       m.set_maxcompressortype(3);
       m.set_checkpermsforowner(true);
       m.set_isoffloadread(false);
     }),
     "0a06080110021803"  // 1 fid
     "10808004"          // 2 offset 65536
     "188040"            // 3 count 8192
     "282a"              // 5 shmsegid
     "3000"
     "30ac02"    // 6 shmindex 0 and 300
     "4000"      // 8 isremote
     "6001"      // 12 clientid
     "6803"      // 13 maxcompressortype
     "980101"    // 19 checkpermsforowner: two-byte tag
     "a00100"},  // 20 isoffloadread
    {"EncryptedRemoteWriteCarriesBlocksAndKey", Build<WriteFileRequest>([](WriteFileRequest& m) {
       m.mutable_fid()->set_cid(9);
       m.set_count(100);
       m.set_offset(0);
       auto* b = m.add_blockinfo();
       b->set_length(100);
       b->set_iscompressed(false);
       b->set_crc(0xdeadbeef);
       auto* io = b->add_shmiov();
       io->set_base(8192);
       io->set_len(100);
       m.set_checkpermsforowner(true);
       m.set_compressortype(FCT_OFF);
       m.set_encryptedlength(132);
       m.mutable_datakey()->set_key(std::string("\x01\x02", 2));
     }),
     "0a020809"          // 1 fid
     "1064"              // 2 count
     "1800"              // 3 offset
     "6a11"              // 13 blockinfo
     "0864"              //   1 length
     "1800"              //   3 iscompressed
     "20effdb6f50d"      //   4 crc 0xdeadbeef
     "2a050880401064"    //   5 shmiov {8192, 100}
     "880101"            // 17 checkpermsforowner
     "90011f"            // 18 compressortype
     "a0018401"          // 20 encryptedlength 132
     "aa01040a020102"},  // 21 datakey
    {"AdviceCountIsSixtyFourBits", Build<AdviseFileRequest>([](AdviseFileRequest& m) {
       SetFid(m.mutable_fid(), 3, 4, 5);
       m.set_type(ADVISE_FILE_DONTNEED);
       m.set_offset(65536);
       m.set_count(uint64_t{1} << 32);
       m.mutable_creds()->set_uid(0);
     }),
     "0a06080310041805"  // 1 fid
     "1004"              // 2 type
     "18808004"          // 3 offset
     "208080808010"      // 4 count 2^32
     "2a020800"},        // 5 creds
    {"OwnedBlocksWriteEnumAndBoolListsUnpacked", Build<OwnedBlocks>([](OwnedBlocks& m) {
       m.set_offset(0);
       m.set_len(8192);
       auto* v = m.add_vcdlist();
       v->set_cycleid(1);
       v->set_seqnum(2);
       v->set_localext(3);
       m.add_ctype(FCT_LZ4);
       m.add_ctype(FCT_OFF);
       m.add_packed(true);
       m.add_packed(false);
     }),
     "0800"              // 1 offset
     "108040"            // 2 len
     "1a06080110021803"  // 3 vcdlist
     "2802"
     "281f"  // 5 ctype
     "3001"
     "3000"},  // 6 packed
    {"ClusterScanReplyNestsBlockRecords",
     Build<ScanFileClustersResponse>([](ScanFileClustersResponse& m) {
       m.set_status(0);
       auto* c = m.add_clusters();
       c->set_idx(1);
       c->set_ctype(FCT_ZLIB);
       c->add_blocks(5);
       auto* r = c->add_brep();
       r->set_crc(1);
       r->set_notcompressible(true);
       r->set_clen(8192);
       m.set_hasmore(true);
     }),
     "0800"
     "120f"  // 2 clusters
     "0801"
     "1003"
     "2005"                //   idx, ctype, blocks
     "2a0708011801208040"  //   5 brep {crc 1, notcompressible, clen 8192}
     "1801"},              // 3 hasmore
    {"PurgeReplyStatusIsUnsigned", Build<TieredDataPurgeResponse>([](TieredDataPurgeResponse& m) {
       m.set_status(0xffffffff);
       m.add_stalecontainers(2049);
       m.add_stalecontainers(1);
     }),
     "08ffffffff0f"  // 1 status: five bytes, not ten
     "108110"
     "1001"},  // 2 stalecontainers
    {"PairsCarryNegativeOffsetAndLength", Build<KvMsg>([](KvMsg& m) {
       m.mutable_key()->set_type(VarKey);
       m.mutable_key()->set_varkey(std::string("\x00\xff", 2));
       m.set_value("");
       m.set_offset(-2);
       m.set_len(-1);
       m.set_version(~uint64_t{0});
     }),
     "0a060803220200ff"          // 1 key {VarKey, varkey 00 ff}
     "1200"                      // 2 value ""
     "18feffffffffffffffff01"    // 3 offset -2 (int64)
     "20ffffffffffffffffff01"    // 4 len -1 (int32)
     "28ffffffffffffffffff01"},  // 5 version 2^64 - 1
    {"ScanSendsAnExplicitKeysOnlyAndAnOpaqueCookie",
     Build<KvstoreScanRequest>([](KvstoreScanRequest& m) {
       m.mutable_fid()->set_cid(1);
       m.mutable_startkey()->set_type(UintKey);
       m.mutable_startkey()->set_intkey(7);
       m.set_keysonly(false);
       m.set_racookie(std::string("\x08\x01", 2));
     }),
     "0a020801"      // 1 fid
     "120408011007"  // 2 startkey {UintKey, 7}
     "2000"          // 4 keysonly
     "4a020801"},    // 9 racookie
});

TEST(FileServerSchemaTest, MirrorMatchingDefaultsToTrueWhileAbsent) {
  SnapVolumeV2Request m;
  EXPECT_FALSE(m.has_matchfeaturelist());
  EXPECT_TRUE(m.matchfeaturelist());
}

TEST(FileServerSchemaTest, RepliesWithARequiredStatusNeitherParseNorSerialiseWithoutIt) {
  std::vector<std::unique_ptr<google::protobuf::MessageLite>> required;
  required.push_back(std::make_unique<GetattrResponse>());
  required.push_back(std::make_unique<PathWalkPlusResponse>());
  required.push_back(std::make_unique<ReaddirResponse>());
  required.push_back(std::make_unique<ReadFileResponse>());
  required.push_back(std::make_unique<AllocateFidResponse>());
  required.push_back(std::make_unique<KvstoreScanResponse>());
  required.push_back(std::make_unique<SnapVolumeResponse>());
  for (auto& m : required) {
    SCOPED_TRACE(m->GetTypeName());
    std::string bytes;
    EXPECT_FALSE(SerializeMessage(*m, &bytes));
    EXPECT_FALSE(ParseMessage(m.get(), std::string()));
    EXPECT_TRUE(ParseMessage(m.get(), std::string("\x08\x00", 2)));
  }
}

TEST(FileServerSchemaTest, RepliesWithAnOptionalStatusParseFromNothing) {
  std::vector<std::unique_ptr<google::protobuf::MessageLite>> optional;
  optional.push_back(std::make_unique<ListXAttrResponse>());
  optional.push_back(std::make_unique<GetXAttrResponse>());
  optional.push_back(std::make_unique<AdviseFileResponse>());
  optional.push_back(std::make_unique<WriteFileResponse>());
  optional.push_back(std::make_unique<TieredDataPurgeResponse>());
  for (auto& m : optional) {
    SCOPED_TRACE(m->GetTypeName());
    EXPECT_TRUE(ParseMessage(m.get(), std::string()));
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
