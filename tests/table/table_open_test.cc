// Opening tables by path and the schema cache, against the stand-in's
// table servers, plain and secure.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/common/arena.h"
#include "fs/common/trace/gtrace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kListFamiliesProc = 33;
constexpr uint32_t kTableAttrProc = 22;

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

class TableOpenTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }
  void TearDown() override {
    for (Inode* inode : open_) client_->Close(inode, true);
    open_.clear();
    TableTest::TearDown();
  }
  // Opens `path`, expecting `want`; the inode is closed at the end.
  Inode* Open(const std::string& path, int want = 0) {
    int err = -1;
    char* trail = nullptr;
    Inode* inode = client_->OpenTable(path.c_str(), &trail, &err);
    free(trail);
    EXPECT_EQ(err, want) << path;
    EXPECT_EQ(inode != nullptr, want == 0) << path;
    if (inode != nullptr) open_.push_back(inode);
    return inode;
  }
  void Close(Inode* inode) {
    std::erase(open_, inode);
    EXPECT_EQ(client_->Close(inode, true), 0);
  }
  static standin::TableShape Families(std::vector<std::string> names) {
    standin::TableShape shape;
    shape.families = std::move(names);
    return shape;
  }
  static standin::TableShape JsonFamilies() {
    standin::TableShape shape;
    shape.attr.set_json(true);
    shape.attr.set_clientcompression(true);
    shape.families = {"default", "addr", "orders"};
    shape.jsonPaths = {"", "a.b", "o"};
    return shape;
  }
  // A family added on the server behind the client's back: the client's
  // own family changes reload its schema at once.
  void AddFamily(const FidMsg& table, const std::string& name, const std::string& path = {}) {
    ColumnFamilyAttr cf;
    cf.mutable_schfamily()->set_name(name);
    if (!path.empty()) cf.set_jsonfamilypath(path);
    ASSERT_EQ(tables().CreateFamily(Me(), table, cf.schfamily(), &cf), 0);
  }

  std::vector<Inode*> open_;
};

TEST_P(TableOpenTest, OpensByPathThroughALinkAndInAnotherVolume) {
  FidMsg t = MakeTable("/tables/t", Families({"a", "b"}));
  standin::NewObject link;
  link.type = FTSymlink;
  link.target = "/tables/t";
  ASSERT_TRUE(cluster_->files().MakeAt("/tables/link", link));
  standin::VolumeSetup v;
  v.name = "other";
  auto info = cluster_->locations().CreateVolume(v);
  ASSERT_TRUE(info);
  ASSERT_NE(cluster_->locations().AddContainer(info->id, {2, 1, 0}), 0u);
  ASSERT_TRUE(cluster_->MountVolume("other", "/other"));
  FidMsg u = MakeTable("/other/u", Families({"x"}));
  ASSERT_NE(t.cid(), u.cid());

  EXPECT_EQ(client_->extension(), nullptr);
  Inode* byPath = Open("/tables/t");
  ASSERT_NE(byPath, nullptr);
  // The first open installs the client's table extension before the flusher.
  EXPECT_NE(client_->extension(), nullptr);
  EXPECT_TRUE(client_->periodicFlusherStarted());
  EXPECT_TRUE(SameFid(byPath->primaryFid(), t));
  EXPECT_EQ(TableStateOf(byPath)->getNumCF(), 2u);
  Inode* byLink = Open("/tables/link");
  ASSERT_NE(byLink, nullptr);
  EXPECT_EQ(byLink, byPath);
  // The schema was loaded once: a second open of a current schema keeps it.
  EXPECT_EQ(TableStateOf(byLink)->getNumCF(), 2u);
  Inode* other = Open("/other/u");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(SameFid(other->primaryFid(), u));
  EXPECT_EQ(TableStateOf(other)->getNumCF(), 1u);
  EXPECT_EQ(TableStateOf(other)->traceName(), "/other/u");
}

TEST_P(TableOpenTest, ALongPathIsCutTo254BytesInTraces) {
  const std::string path = "/tables/" + std::string(250, 'n');
  MakeTable(path, Families({"a"}));
  Inode* inode = Open(path);
  ASSERT_NE(inode, nullptr);
  EXPECT_EQ(TableStateOf(inode)->traceName(), path.substr(0, 254));
  EXPECT_EQ(inode->Name(), path.substr(0, 254));
}

TEST_P(TableOpenTest, RefusesWhatIsNotATable) {
  Open("/tables", EINVAL);
  Open("/tables/none", ENOENT);
  int err = 0;
  EXPECT_EQ(client_->OpenTable(nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(Calls(kListFamiliesProc), 0);
}

// A path that leads nowhere is a common question ("is there a table?"): its
// walk error is traced at DEBUG, not at ERROR.
TEST_P(TableOpenTest, AFailedPathWalkIsTracedAtDebugOnly) {
  ASSERT_NE(GT, nullptr);
  std::atomic<int32_t>& level = GT->traceLevel[Module::Client];
  const int32_t saved = level.load();
  const std::string text = "OpenTable failed for path /tables/none, LookupFid error";
  for (int32_t want : {int32_t{TraceLevel::Err}, int32_t{TraceLevel::Debug}}) {
    level.store(want);
    ::testing::internal::CaptureStderr();
    Open("/tables/none", ENOENT);
    GT->DumpAll();
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(text) != std::string::npos, want == TraceLevel::Debug) << out;
  }
  level.store(saved);
}

TEST_P(TableOpenTest, ATableRecreatedAtItsPathOpensOnTheSecondWalk) {
  FidMsg old = MakeTable("/tables/r", Families({"a"}));
  Close(Open("/tables/r"));
  auto fresh = tables().RecreateTable("/tables/r");
  ASSERT_TRUE(fresh);
  ASSERT_FALSE(SameFid(old, *fresh));
  Inode* inode = Open("/tables/r");
  ASSERT_NE(inode, nullptr);
  EXPECT_TRUE(SameFid(inode->primaryFid(), *fresh));
  EXPECT_EQ(TableStateOf(inode)->getNumCF(), 1u);
}

// While the old table is still open, its attributes are cached and the
// walk finds them: the stale answer comes from the table's schema instead.
TEST_P(TableOpenTest, ATableRecreatedWhileOpenOpensAnewOnTheSecondWalk) {
  MakeTable("/tables/o", Families({"a"}));
  Inode* old = Open("/tables/o");
  ASSERT_NE(old, nullptr);
  auto fresh = tables().RecreateTable("/tables/o");
  ASSERT_TRUE(fresh);
  Inode* inode = Open("/tables/o");
  ASSERT_NE(inode, nullptr);
  EXPECT_TRUE(SameFid(inode->primaryFid(), *fresh));
  EXPECT_EQ(TableStateOf(inode)->getNumCF(), 1u);
  Close(inode);
  Close(old);
}

TEST_P(TableOpenTest, ATableStaleOnBothWalksFailsTheOpenAsStale) {
  MakeTable("/tables/s", Families({"a"}));
  Close(Open("/tables/s"));
  ASSERT_TRUE(tables().RecreateTable("/tables/s"));
  // From now on every file server answers stale: the second walk, from the
  // server, sees it too.
  for (int i = 0; i < cluster_->size(); i++) {
    for (uint32_t proc : {GetattrProc, PathWalkPlusProc}) {
      int next = cluster_->node(i).log().CountOf(standin::kFileProgram, proc) + 1;
      cluster_->node(i).faults().Add(standin::kFileProgram, proc, next,
                                     standin::Fault::Status(ESTALE), 100);
    }
  }
  const int listed = Calls(kListFamiliesProc);
  const int asked = Calls(GetattrProc, standin::kFileProgram);
  const int walked = Calls(PathWalkPlusProc, standin::kFileProgram);
  Open("/tables/s", ESTALE);
  EXPECT_EQ(Calls(kListFamiliesProc), listed);
  // The cached walk's stale fid, then one walk from the server.
  EXPECT_EQ(Calls(GetattrProc, standin::kFileProgram) - asked, 1);
  EXPECT_EQ(Calls(PathWalkPlusProc, standin::kFileProgram) - walked, 1);
}

TEST_P(TableOpenTest, AFailedListingFailsTheOpen) {
  MakeTable("/tables/f", Families({"a"}));
  OnAllNodes(kListFamiliesProc, standin::Fault::Status(EACCES), 0, 1000);
  Open("/tables/f", EACCES);
}

TEST_P(TableOpenTest, FamiliesAreFoundByNameAndIdAfterOneRefresh) {
  FidMsg t = MakeTable("/tables/b", Families({"a", "b", "c"}));
  Inode* inode = Open("/tables/b");
  ASSERT_NE(inode, nullptr);
  TableState* s = TableStateOf(inode);
  int id = -1;
  EXPECT_EQ(s->GetFamilyId(client_.get(), "b", &id), 0);
  EXPECT_EQ(id, 2);
  std::unique_ptr<char[]> name(s->GetFamilyName(client_.get(), 3));
  ASSERT_TRUE(name);
  EXPECT_STREQ(name.get(), "c");
  std::vector<int> ids;
  s->GetSchemaFamilyIds(&ids);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  // An unknown name asks the server once more, then gives up.
  int listings = Calls(kListFamiliesProc);
  EXPECT_EQ(s->GetFamilyId(client_.get(), "zz", &id), ENOENT);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(Calls(kListFamiliesProc), listings + 1);
  EXPECT_EQ(s->GetFamilyId(client_.get(), "zzz", 2, &id), ENOENT);
  // A family added on the server is found by that refresh.
  AddFamily(t, "d");
  EXPECT_EQ(s->GetFamilyId(client_.get(), "d", &id), 0);
  EXPECT_EQ(id, 4);
  SchemaFamily f;
  EXPECT_EQ(s->GetSchemaFamily(4, &f), 0);
  EXPECT_EQ(f.name(), "d");
  EXPECT_EQ(s->GetSchemaFamily(9, &f), ENOENT);
  // A binary table has no shared JSON records.
  sortedCFIdsAndCompRC notSet;
  sortedCFIdsAndCompRC* sorted = &notSet;
  EXPECT_EQ(s->GetSortedCFIds(&sorted), ENOENT);
  EXPECT_EQ(sorted, nullptr);
  // The serialized listing, and nothing newer than what is loaded.
  size_t len = 0;
  char* bytes = nullptr;
  EXPECT_EQ(s->GetSerializedSchemaBytes(client_.get(), &len, &bytes), 0);
  ASSERT_NE(bytes, nullptr);
  ColumnFamilyScanResponse listed;
  EXPECT_TRUE(listed.ParseFromArray(bytes, static_cast<int>(len)));
  EXPECT_EQ(listed.cfattrlist_size(), 4);
  delete[] bytes;
  char* untouched = reinterpret_cast<char*>(&len);
  EXPECT_EQ(s->GetSerializedSchemaBytes(s->schemaVersion(), &len, &untouched), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(&len));
  EXPECT_EQ(s->GetSerializedSchemaBytes(s->schemaVersion() - 1, &len, &bytes), 0);
  EXPECT_NE(len, 0u);
  delete[] bytes;
}

TEST_P(TableOpenTest, JsonRecordsAreSharedAndKeptAcrossRefreshes) {
  FidMsg t = MakeTable("/tables/j", JsonFamilies());
  Inode* inode = Open("/tables/j");
  ASSERT_NE(inode, nullptr);
  TableState* s = TableStateOf(inode);
  IdToJsonPathRC* idToPath = nullptr;
  JsonPathToIdRC* pathToId = nullptr;
  sortedCFIdsAndCompRC* sorted = nullptr;
  ASSERT_EQ(s->GetIdtoJsonPathMap(&idToPath), 0);
  ASSERT_EQ(s->GetJsonPathToIdMap(&pathToId), 0);
  ASSERT_EQ(s->GetSortedCFIds(&sorted), 0);
  EXPECT_EQ(*idToPath->cfIdToJsonPath_.Lookup(2), "a.b");
  EXPECT_EQ(pathToId->jsonPathToId_.Lookup("o"), 3);
  EXPECT_EQ(sorted->sortedCFIds_, (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(sorted->clientCompressionTypes_.size(), 3u);
  // A refresh that finds the same version changes nothing.
  EXPECT_EQ(s->UpdateSchema(client_.get()), 0);
  sortedCFIdsAndCompRC* same = nullptr;
  ASSERT_EQ(s->GetSortedCFIds(&same), 0);
  EXPECT_EQ(same, sorted);
  s->ReleaseSortedCFIds(same);
  // A newer schema builds new records; the reader keeps the old ones.
  AddFamily(t, "extra", "x.y");
  EXPECT_EQ(s->UpdateSchema(client_.get()), 0);
  sortedCFIdsAndCompRC* newer = nullptr;
  ASSERT_EQ(s->GetSortedCFIds(&newer), 0);
  EXPECT_NE(newer, sorted);
  EXPECT_EQ(newer->sortedCFIds_, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(sorted->sortedCFIds_, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(idToPath->cfIdToJsonPath_.Lookup(4), nullptr);
  s->ReleaseSortedCFIds(newer);
  s->ReleaseSortedCFIds(sorted);
  s->ReleaseIdtoJsonPathMap(idToPath);
  s->ReleaseJsonPathToIdMap(pathToId);
  ASSERT_EQ(s->GetJsonPathToIdMap(&pathToId), 0);
  EXPECT_EQ(pathToId->jsonPathToId_.Lookup("x.y"), 4);
  s->ReleaseJsonPathToIdMap(pathToId);
}

TEST_P(TableOpenTest, AJsonTableWithoutFamiliesHasNoSharedRecords) {
  standin::TableShape shape;
  shape.attr.set_json(true);
  MakeTable("/tables/empty", shape);
  Inode* inode = Open("/tables/empty");
  ASSERT_NE(inode, nullptr);
  TableState* s = TableStateOf(inode);
  EXPECT_EQ(s->getNumCF(), 0u);
  sortedCFIdsAndCompRC notSet;
  sortedCFIdsAndCompRC* sorted = &notSet;
  EXPECT_EQ(s->GetSortedCFIds(&sorted), ENOENT);
  EXPECT_EQ(sorted, nullptr);
  IdToJsonPathRC* idToPath = nullptr;
  EXPECT_EQ(s->GetIdtoJsonPathMap(&idToPath), ENOENT);
  int id = -1;
  EXPECT_EQ(s->GetFamilyId(client_.get(), "a", &id), ENOENT);
  EXPECT_EQ(id, 0);
}

TEST_P(TableOpenTest, JsonRowPartsMergeAtTheTablesFamilyPaths) {
  MakeTable("/tables/jd", JsonFamilies());
  MakeTable("/tables/bin", Families({"f"}));
  Inode* json = Open("/tables/jd");
  Inode* binary = Open("/tables/bin");
  ASSERT_NE(json, nullptr);
  ASSERT_NE(binary, nullptr);
  ASSERT_EQ(TableStateOf(json)->UpdateSchema(client_.get()), 0);
  Arena arena;
  rowfmt::Document* doc = rowfmt::Document::Alloc(&arena, true, false);
  doc->set(StringRef("x", 1), int64_t{1});
  doc->set(StringRef("a.b.c", 5), int64_t{2});
  doc->set(StringRef("o.n", 3), int64_t{3});
  rowfmt::FamilyPathMap paths = {
      {1, StringRef("", 0)}, {2, StringRef("a.b", 3)}, {3, StringRef("o", 1)}};
  rowfmt::SerFamInfo** si = getPerFamilySerBuffers(&arena, doc, paths, {1, 2, 3}, nullptr);
  ASSERT_NE(si, nullptr);
  PerCFRowCol parts[3];
  PerCFRowCol* ptrs[3];
  for (int i = 0; i < 3; i++) {
    parts[i] = {static_cast<int32_t>(si[i]->famId), StringRef(si[i]->serBuf, si[i]->serBufSize)};
    ptrs[i] = &parts[i];
  }
  rowfmt::JsonRecord merged("k", 1, &arena, true, false, false);
  ASSERT_EQ(JsonCoDec::decode(&arena, json, ptrs, 3, &merged), 0);
  int64_t v = 0;
  EXPECT_EQ(merged.getLong(StringRef("a.b.c", 5), v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(merged.getLong(StringRef("o.n", 3), v), 0);
  EXPECT_EQ(v, 3);
  // An id the table does not have, and a table without family paths.
  parts[2].cfid = 7;
  rowfmt::JsonRecord unknown("k", 1, &arena, true, false, false);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(JsonCoDec::decode(&arena, json, ptrs, 3, &unknown), EINVAL);
  EXPECT_EQ(JsonCoDec::decode(&arena, binary, ptrs, 1, &unknown), ENOENT);
  GT->DumpAll();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(out.find("id=7 @ idx 2"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: Failed to get CF map, err 2\n"), std::string::npos) << out;
  EXPECT_EQ(unknown.getDocument(), nullptr);
}

// A forced invalidation drops the cached schema of a table still open; a
// refresh that then fails has no copy to fall back on and says so.
TEST_P(TableOpenTest, SchemaBytesWithNothingCachedReportTheFailedRefresh) {
  FidMsg t = MakeTable("/tables/sb", Families({"a", "b"}));
  Inode* inode = Open("/tables/sb");
  ASSERT_NE(inode, nullptr);
  TableState* s = TableStateOf(inode);
  OnAllNodes(kListFamiliesProc, standin::Fault::Status(EACCES), 0, 1000);
  size_t len = 7;
  char* bytes = nullptr;
  // With a loaded schema the cached copy is served.
  EXPECT_EQ(s->GetSerializedSchemaBytes(client_.get(), &len, &bytes), 0);
  EXPECT_NE(len, 0u);
  delete[] bytes;
  bytes = nullptr;
  client_->itab().Invalidate(t, true);
  EXPECT_EQ(s->getNumCF(), 0u);
  EXPECT_EQ(s->GetSerializedSchemaBytes(client_.get(), &len, &bytes), EACCES);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(bytes, nullptr);
}

TEST_P(TableOpenTest, AFailedAttributeFetchFailsTheRefreshAndKeepsTheSchema) {
  FidMsg t = MakeTable("/tables/k", JsonFamilies());
  Inode* inode = Open("/tables/k");
  ASSERT_NE(inode, nullptr);
  TableState* s = TableStateOf(inode);
  uint64_t version = s->schemaVersion();
  AddFamily(t, "extra", "x");
  OnAllNodes(kTableAttrProc, standin::Fault::Status(EACCES), 0, 1000);
  EXPECT_EQ(s->UpdateSchema(client_.get()), EACCES);
  EXPECT_EQ(s->schemaVersion(), version);
  EXPECT_EQ(s->getNumCF(), 3u);
  sortedCFIdsAndCompRC* sorted = nullptr;
  ASSERT_EQ(s->GetSortedCFIds(&sorted), 0);
  EXPECT_EQ(sorted->sortedCFIds_.size(), 3u);
  s->ReleaseSortedCFIds(sorted);
  // Nor is a JSON table opened as a binary one.
  Open("/tables/k", EACCES);
}

TEST_P(TableOpenTest, ErrorTextsNameTheFamilyAndTheUser) {
  MakeTable("/tables/e", Families({"a", "secret"}));
  Inode* inode = Open("/tables/e");
  ASSERT_NE(inode, nullptr);
  AccessResponse denied;
  denied.set_action(AccessResponse::WRITE);
  denied.set_family(2);
  denied.set_qualifier("q1");
  struct Case {
    const char* user;
    int err;
    const AccessResponse* access;
    const char* text;
  } cases[] = {
      {"bob", EACCES, &denied, "Permission denied(13), action=WRITE, user=bob, family=secret:q1"},
      {nullptr, EACCES, &denied, "Permission denied(13), action=WRITE, user=, family=secret:q1"},
      {"bob", ESTALE, nullptr, "Stale File handle(116)"},
      {"bob", 0, nullptr, "Success(0)"},
      {"bob", -EIO, nullptr, "Input/output error(-5)"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char[]> text(ErrorString(inode, c.user, c.err, c.access));
    EXPECT_STREQ(text.get(), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, TableOpenTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
