// JSON rows through the client's put and read requests against the
// stand-in: parts as the client splits a document, merged at read by their
// times, projected by field paths, a lone part handed back as it was put
// (compressed too), JSON conditions picking rows, and parts that are no
// document refused.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_json.h"
#include "tests/standin/json_condition.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using rowfmt::Document;

constexpr int32_t kDefault = 1;
constexpr int32_t kAB = 2;  // at a.b
constexpr int32_t kP = 3;   // at p, compressed
constexpr uint32_t kLz4 = 2;

StringRef Ref(const char* s) { return StringRef(s, std::strlen(s)); }

FilterMsg Condition(int32_t family, const char* path, CompareOpProto op, int64_t value,
                    const char* comparator = "45a94888") {
  return standin::testing::JsonCondition(family, path, op, value, comparator);
}

class StandinJsonTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.attr.set_json(true);
    shape.families = {"default", "ab", "p"};
    shape.jsonPaths = {"", "a.b", "p"};
    shape.splitKeys = {"m"};
    inode_ = MakeAndOpenTable("docs", shape, &table_);
    ASSERT_NE(inode_, nullptr);
    for (const auto& t : tables().Tablets(table_)) tablets_.push_back(t.fid);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }

  // Splits the document as a JSON put does, family p compressed; the parts
  // by family id.
  std::map<int32_t, std::string> Split(Document* d) {
    rowfmt::FamilyPathMap paths = {{kDefault, Ref("")}, {kAB, Ref("a.b")}, {kP, Ref("p")}};
    std::vector<uint32_t> ids = {kDefault, kAB, kP};
    std::vector<uint32_t> compression = {31, 31, kLz4};
    rowfmt::SerFamInfo** parts =
        rowfmt::getPerFamilySerBuffers(&arena_, d, paths, ids, &compression);
    EXPECT_NE(parts, nullptr);
    std::map<int32_t, std::string> out;
    for (size_t i = 0; parts && i < ids.size(); i++) {
      if (parts[i]->serBuf == nullptr) continue;
      StringRef part(parts[i]->serBuf, parts[i]->serBufSize);
      if (parts[i]->clientCompressionType != 31) {
        part =
            Document::CompressSerializedDoc(part, false, parts[i]->clientCompressionType, &arena_);
      }
      out[static_cast<int32_t>(ids[i])] = std::string(part.data(), part.size());
    }
    return out;
  }
  // Puts the parts as one JSON row, flushed; the row's status, and the
  // call's result in *call (else it must be 0).
  int Put(const std::string& key, const std::map<int32_t, std::string>& parts,
          int* call = nullptr) {
    TyrnCPut put(nullptr, 0, nullptr, 0, 1);
    put.isJson = true;
    put.setRow(key.data(), key.size());
    for (const auto& [id, bytes] : parts) {
      auto cf = std::make_unique<TyrnCColumnFamily>("f", 1, id, false);
      cf->jsonData = bytes.data();
      cf->jsonSize = static_cast<uint32_t>(bytes.size());
      put.rc->columnFamilies.push_back(std::move(cf));
    }
    int status = -1;
    put.cbParam = &status;
    put.tydbCb = [](int s, void* arg) { *static_cast<int*>(arg) = s; };
    std::vector<ApiCommonPut*> v{&put};
    int err = apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false);
    if (call) {
      *call = err;
    } else {
      EXPECT_EQ(err, 0);
    }
    return status;
  }
  struct Row {
    int status = 0;
    std::map<int32_t, std::string> parts;
  };
  // One get of `key` in the first tablet.
  Row Get(const std::string& key, const RowConstraint& rc = {}, const FilterMsg* filter = nullptr) {
    GetRequest req;
    EXPECT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    GetRequest::Row* k = req.add_keys();
    k->set_key(key);
    *k->mutable_constraint() = rc;
    k->mutable_constraint()->set_maxversions(1);
    if (filter) *k->mutable_filter() = *filter;
    GetResponse resp;
    Arena arena;
    iovec iov{nullptr, 0};
    Row row;
    row.status = client_->DBGetRPC(inode_, &tablets_[0], &req, &resp, &iov, &arena);
    if (row.status != 0 || resp.rows_size() != 1) return row;
    row.status = resp.rows(0).row_status();
    uint64_t at = resp.rows(0).offset();
    for (const FamilyValueIndex& v : resp.rows(0).values()) {
      row.parts[v.id()].assign(static_cast<const char*>(iov.iov_base) + at, v.length());
      at += v.length();
    }
    return row;
  }
  // The long at `path` of a part, or -1.
  int64_t Long(const std::string& part, const char* path) {
    keep_.push_back(part);
    std::string why;
    Document* d = standin::ParseJsonPart(&arena_, keep_.back(), &why);
    int64_t v = -1;
    if (d == nullptr || d->getLong(Ref(path), v) != 0) return -1;
    return v;
  }
  Document* Doc(std::vector<std::pair<const char*, int64_t>> fields) {
    Document* d = Document::Alloc(&arena_, true, false);
    for (auto& [path, v] : fields) d->set(Ref(path), v);
    return d;
  }

  Arena arena_;
  std::vector<std::string> keep_;
  FidMsg table_;
  std::vector<FidMsg> tablets_;
  Inode* inode_ = nullptr;
};

TEST_P(StandinJsonTest, PartsMergeByTheirTimesAndReadBackProjected) {
  std::vector<std::pair<const char*, int64_t>> first = {{"x", 1}, {"a.b.c", 2}, {"a.b.d", 3}};
  std::vector<std::string> names;
  for (int i = 0; i < 12; i++) names.push_back("p.q" + std::to_string(i));
  for (int i = 0; i < 12; i++) first.emplace_back(names[static_cast<size_t>(i)].c_str(), i);
  const auto firstParts = Split(Doc(first));
  ASSERT_EQ(firstParts.size(), 3u);
  ASSERT_EQ(Put("key", firstParts), 0);
  // The second put replaces the families it sets and leaves p alone.
  ASSERT_EQ(Put("key", Split(Doc({{"x", 5}, {"a.b.c", 6}}))), 0);

  Row whole = Get("key");
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.parts.size(), 3u);
  EXPECT_EQ(Long(whole.parts[kDefault], "x"), 5);
  EXPECT_EQ(Long(whole.parts[kAB], "v.c"), 6);
  EXPECT_EQ(Long(whole.parts[kAB], "v.d"), -1);
  EXPECT_EQ(whole.parts[kP], firstParts.at(kP)) << "a lone part goes back as it was put";
  EXPECT_EQ(Long(whole.parts[kP], "v.q7"), 7);

  RowConstraint rc;
  Qualifier* q = rc.add_qualifiers();
  q->set_family(kAB);
  q->add_qualifiers("v.c");
  q = rc.add_qualifiers();
  q->set_family(kP);
  q->add_qualifiers("v.q3");
  q->add_qualifiers("v.q1");
  Row projected = Get("key", rc);
  ASSERT_EQ(projected.status, 0);
  ASSERT_EQ(projected.parts.size(), 2u);
  EXPECT_EQ(Long(projected.parts[kAB], "v.c"), 6);
  EXPECT_EQ(Long(projected.parts[kP], "v.q1"), 1);
  EXPECT_EQ(Long(projected.parts[kP], "v.q3"), 3);
  EXPECT_EQ(Long(projected.parts[kP], "v.q2"), -1);

  EXPECT_EQ(Get("none").parts.size(), 0u);
}

TEST_P(StandinJsonTest, ConditionsTestAFieldOfTheFamilysDocument) {
  ASSERT_EQ(Put("key", Split(Doc({{"x", 5}, {"a.b.c", 6}}))), 0);
  struct Case {
    const char* name;
    FilterMsg filter;
    int status;
    bool passes;
  };
  const Case cases[] = {
      {"equal", Condition(kDefault, "x", EQUAL, 5), 0, true},
      {"not equal", Condition(kDefault, "x", EQUAL, 4), 0, false},
      {"greater", Condition(kDefault, "x", GREATER, 4), 0, true},
      {"less or equal", Condition(kDefault, "x", LESS_OR_EQUAL, 4), 0, false},
      {"in a family's part", Condition(kAB, "v.c", EQUAL, 6), 0, true},
      {"a missing field holds only for not-equal", Condition(kAB, "v.none", NOT_EQUAL, 6), 0, true},
      {"a missing field fails equal", Condition(kAB, "v.none", EQUAL, 6), 0, false},
      {"another comparator", Condition(kDefault, "x", EQUAL, 5, "05f39865"), EINVAL, false},
      {"a family the table lacks", Condition(9, "x", EQUAL, 5), EINVAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row r = Get("key", {}, &c.filter);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.parts.empty(), c.passes);
  }
}

TEST_P(StandinJsonTest, APartThatIsNoDocumentIsRefused) {
  int call = 0;
  EXPECT_EQ(Put("key", {{kDefault, "no document"}}, &call), EINVAL);
  EXPECT_EQ(call, EINVAL) << "the flush the call waited for failed";
  EXPECT_EQ(Get("key").parts.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Setups, StandinJsonTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
