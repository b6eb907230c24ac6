// Byte-exact encodings of the table server's schemas, worked out by hand from
// the wire format: a tag is (field << 3) | wire type, varints carry 7 bits a
// byte with the low group first, and a negative int32 or int64 takes ten
// bytes.
#include <string>

#include "fs/proto/proto_io.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_import.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "fs/proto/table_spill.pb.h"
#include "tests/proto/encoding_case.h"

namespace tyrn::fs::testing {
namespace {

std::string Serialized(const google::protobuf::MessageLite& msg) {
  std::string out;
  SerializeMessage(msg, &out);
  return out;
}

const bool kRowCases = RegisterEncodingCases({
    {"PutResponsePacksRowStatusButNotSequenceNumbers", Build<PutResponse>([](PutResponse& m) {
       m.set_status(0);
       m.add_row_status(0);
       m.add_row_status(-1);
       m.add_vardelseqnum(5);
       m.add_vardelseqnum(6);
     }),
     // 0x12, 11 bytes: 0 takes one, -1 takes ten.
     "0800"
     "120b00ffffffffffffffffff01"
     "2805"
     "2806"},
    {"IncrementRequestPacksAmounts", Build<IncrementRequest>([](IncrementRequest& m) {
       m.mutable_tablet()->set_cid(1);
       m.mutable_tablet()->set_cinum(2);
       m.mutable_tablet()->set_uniq(3);
       m.set_key("r");
       auto* q = m.mutable_constraint()->add_qualifiers();
       q->set_family(1);
       q->add_qualifiers(std::string("c"));
       m.add_amount(1);
       m.add_amount(-1);
     }),
     "0a06080110021803"
     "1a0172"
     "2207"
     "2205"
     "0801120163"
     "2a0b01ffffffffffffffffff01"},
    {"PutRequestCarriesRowsWithNegativeTimestampAndBytes", Build<PutRequest>([](PutRequest& m) {
       m.set_schemaversion(7);
       auto* row = m.add_compressedrows();
       row->set_crc(0x00636261);  // the checksum of "abc"
       row->set_payloadlength(3);
       row->set_compressedkeylength(1);
       row->set_timestamp(-1);
       row->set_isdelete(true);
       row->add_uuids(std::string("u"));
       m.set_isreplop(true);
     }),
     "1007"
     "1a19"
     "08e1c48d03"
     "1003"
     "1801"
     "28ffffffffffffffffff01"
     "3001"
     "4a0175"
     "4001"},
    {"GetResponseDescribesRowsBesideTheReply", Build<GetResponse>([](GetResponse& m) {
       m.set_status(13);
       auto* row = m.add_rows();
       row->set_offset(100);
       auto* v = row->add_values();
       v->set_id(1);
       v->set_length(5);
       v = row->add_values();
       v->set_id(2);
       v->set_length(7);
       m.mutable_getkey()->set_key("\xab\xcd");
       auto* denied = m.mutable_accessresp();
       denied->set_action(AccessResponse::WRITE);
       denied->set_family(3);
       denied->set_qualifier("q");
     }),
     "080d"
     "1a0e"
     "1064"
     "1a0408011005"
     "1a0408021007"
     "2a040a02abcd"
     "3a07080210031a0171"},
    {"UpdateAndGetRequestNestsRowWithCondition",
     Build<UpdateAndGetRequest>([](UpdateAndGetRequest& m) {
       auto* row = m.add_rows();
       auto* mutation = row->add_mutations();
       mutation->set_payloadlength(11);
       mutation->set_compressedkeylength(1);
       auto* family = mutation->add_families();
       family->set_id(1);
       family->set_length(10);
       row->set_filtermsglength(0);
       row->set_checkfornonexist(true);
       m.set_encryptedlength(43);
       m.mutable_putencryptkey()->set_key("k");
     }),
     "1a10"
     "0a0a100b18013a040801100a"
     "1800"
     "2801"
     "282b"
     "32030a016b"},
});

const bool kSchemaCases = RegisterEncodingCases({
    {"TableAttrUsesTwoByteTagsFromField16On", Build<TableAttr>([](TableAttr& m) {
       m.set_json(true);
       m.set_isvardeltable(true);
       m.mutable_vardelattr()->set_autocreatetopics(true);
       m.mutable_vardelattr()->set_defaultnumfeedspertopic(4);
       m.set_clientcompression(true);
     }),
     "5001"
     "a80101"
     "b20104"
     "08011004"
     "c00101"},
    {"ReplicaAndUpstreamNumberIsPausedDifferently",
     Build<GetTableSchemaResponse>([](GetTableSchemaResponse& m) {
       auto* r = m.add_replicas();
       r->set_ispaused(true);
       r->set_compressonwire(FCT_OFF);
       r->add_qualifiers()->set_family(2);
       auto* u = m.add_upstreams();
       u->set_ispaused(true);
       u->set_idx(3);
     }),
     // Fields 16 and 17 of the response need two-byte tags.
     "820108"
     "2801581f62020802"
     "8a0104"
     "20012803"},
    {"TableAcesWriteAliasedAccessTypesByNumber", Build<TableAces>([](TableAces& m) {
       auto* e = m.add_aces();
       e->set_accesstype(FamilyAccessTypeStart);  // the same number as FamilySetMinMaxVersions
       e->set_booleanexpression("u:a");
       m.add_defaultcolumnfamilyaces()->set_accesstype(FamilyReadData);
     }),
     "0a0708151203753a61"
     "1202081a"},
});

const bool kAdminCases = RegisterEncodingCases({
    {"TabletCompactRequestSendsTypeNoneExplicitly",
     Build<TabletCompactRequest>([](TabletCompactRequest& m) {
       m.mutable_tablet()->set_cid(2049);
       m.set_type(ForcedCompactionNone);
     }),
     "0a03088110"
     "1000"},
    {"TabletLookupRequestSendsLookupAboveFalse",
     Build<TabletLookupRequest>([](TabletLookupRequest& m) {
       m.set_key(std::string("a\0b", 3));
       m.set_lookupabove(false);
       m.set_numfids(50);
     }),
     "1203610062"
     "2000"
     "3032"},
    {"ImportSegmentResponseCarriesSplitKey",
     Build<ImportSegmentResponse>([](ImportSegmentResponse& m) {
       m.set_status(0);
       auto* s = m.add_segments();
       s->set_status(77);
       s->set_splitkey("k");
     }),
     "0800"
     "1205084d12016b"},
});

const bool kStoredCases = RegisterEncodingCases({
    {"SpaceUsageOfASpillWritesItsZeroCounts", Build<SpaceUsage>([](SpaceUsage& m) {
       m.set_numlogicalblocks(2);
       m.set_numphysicalblocks(0);
       m.set_numrows(3);
       m.set_numrowswithdelete(0);
       m.set_numremoteblocks(0);
       m.set_numspills(0);
       m.set_numsegments(0);
     }),
     "0802100018032000280030003800"},
    {"SpaceUsageTimeRangeIsField11", Build<SpaceUsage>([](SpaceUsage& m) {
       m.mutable_timerange()->set_mints(-1);
       m.mutable_timerange()->set_maxts(1);
     }),
     "5a0d08ffffffffffffffffff011001"},
    {"SpillMapEntryWritesBloomOffsetAsFourFixedBytes", Build<SpillMapEntry>([](SpillMapEntry& m) {
       m.mutable_fid()->set_cid(1);
       m.set_keyidxoffset(12);
       auto* family = m.add_families();
       family->set_id(2);
       family->mutable_timerange()->set_mints(5);
       family->mutable_timerange()->set_maxts(9);
       m.set_keyidxfmtversion(2);
       m.set_bloomoffset(8304);  // 12 + 8192 + 100
       m.set_hasrowmetainfo(true);
       m.set_basetime(1000);
     }),
     "0a020801"
     "280c"
     "3a0808022a0408051009"
     "4802"
     "6570200000"
     "880101"
     "9001e807"},
    {"RowMetaInfoNestsTheRowHeader", Build<RowMetaInfo>([](RowMetaInfo& m) {
       m.mutable_rih()->mutable_baserowtime()->set_time(5);
     }),
     "0a040a020805"},
});

const bool kFilterCases = RegisterEncodingCases({
    {"TimestampsFilterPacksNegativeTimestamps",
     Build<TimestampsFilterProto>([](TimestampsFilterProto& m) {
       m.add_timestamps(1);
       m.add_timestamps(-2);
     }),
     "0a0b01feffffffffffffffff01"},
    {"RandomRowFilterWritesChanceAsFloat",
     Build<RandomRowFilterProto>([](RandomRowFilterProto& m) { m.set_chance(0.5f); }),
     "0d0000003f"},
    {"InclusiveStopFilterWritesDoneAsField4",
     Build<InclusiveStopFilterProto>([](InclusiveStopFilterProto& m) {
       m.set_stoprowkey("z");
       m.set_done(true);
     }),
     "0a017a2001"},
    {"DocumentExistenceConditionWithNullComparator", Build<RowFilterProto>([](RowFilterProto& m) {
       auto* cmp = m.mutable_filtercomparator();
       cmp->set_compareop(NOT_EQUAL);
       cmp->mutable_comparator()->set_name("8543f5eb");
       cmp->mutable_comparator()->set_serializedcomparator(Serialized(NullComparatorProto()));
       cmp->set_comparatormode(CMP_VALUE);
     }),
     "0a12"
     "0803"
     "120c0a0838353433663565621200"
     "1801"},
    {"SkipFilterNestsEnvelopesTwoDeep", Build<SkipFilterProto>([](SkipFilterProto& m) {
       FilterListProto list;
       list.set_op(FilterListProto::MUST_PASS_ONE);
       list.add_filters()->set_id("469dbd04");
       m.mutable_filter()->set_id("a42ebf64");
       m.mutable_filter()->set_serializedstate(Serialized(list));
     }),
     "0a1a"
     "0a086134326562663634"
     "120e"
     "0802"
     "120a0a083436396462643034"},
});

}  // namespace
}  // namespace tyrn::fs::testing
