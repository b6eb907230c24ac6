// Table administration and column descriptors against the stand-in.
#include <cstring>

#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "tests/libhbase/hbase_fixture.h"
#include "tests/libhbase/log_capture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

class AdminTest : public HBaseTest {
 protected:
  void SetUp() override {
    HBaseTest::SetUp();
    if (HasFatalFailure()) return;
    conn_ = Connect();
    ASSERT_NE(conn_, nullptr);
    ASSERT_EQ(tydb_admin_create(conn_, &admin_), 0);
  }
  void TearDown() override {
    if (admin_ != nullptr) {
      Events gone;
      EXPECT_EQ(tydb_admin_destroy(
                    admin_,
                    [](int32_t err, hb_admin_t, void* e) {
                      EXPECT_EQ(err, 0);
                      static_cast<Events*>(e)->Add();
                    },
                    &gone),
                0);
      EXPECT_TRUE(gone.WaitFor(1));
    }
    HBaseTest::TearDown();
  }
  hb_columndesc Desc(const char* name) {
    hb_columndesc d = nullptr;
    EXPECT_EQ(tydb_coldesc_create(B(name), std::strlen(name), &d), 0);
    descs_.push_back(d);
    return d;
  }
  // The families the stand-in holds for the table at `path`.
  std::vector<ColumnFamilyAttr> Families(const char* path) {
    FenClntFileAttr attr;
    FidMsg fid;
    EXPECT_EQ(lookupattr(static_cast<db::TyrnDBConnectionHandle*>(conn_)->fenClient(), path, false,
                         &attr, &fid),
              0);
    return c_->tables().Families(fid);
  }
  void TearDownDescs() {
    for (hb_columndesc d : descs_) EXPECT_EQ(tydb_coldesc_destroy(d), 0);
    descs_.clear();
  }

  tydb_connection_t conn_ = nullptr;
  hb_admin_t admin_ = nullptr;
  std::vector<hb_columndesc> descs_;
};

TEST_P(AdminTest, CreatesATableWithItsFamiliesThenChangesAndDeletesIt) {
  constexpr const char* kT = "/tables/made";
  EXPECT_EQ(tydb_admin_table_exists(admin_, nullptr, kT), ENOENT);
  hb_columndesc f1 = Desc("f1");
  ASSERT_EQ(tydb_coldesc_set_maxversions(f1, 3), 0);
  ASSERT_EQ(tydb_coldesc_set_ttl(f1, 60), 0);
  hb_columndesc fams[] = {f1, Desc("f2")};
  ASSERT_EQ(tydb_admin_table_create(admin_, "ns", kT, fams, 2), 0);
  EXPECT_EQ(tydb_admin_table_exists(admin_, nullptr, kT), 0);
  auto schema = Families(kT);
  ASSERT_EQ(schema.size(), 2u);
  EXPECT_EQ(schema[0].schfamily().name(), "f1");
  EXPECT_EQ(schema[0].schfamily().maxversions(), 3);
  EXPECT_EQ(schema[0].schfamily().ttl(), 60000);

  ASSERT_EQ(tydb_admin_table_add_column_family(admin_, nullptr, kT, Desc("f3")), 0);
  hb_columndesc changed = Desc("f2");
  ASSERT_EQ(tydb_coldesc_set_inmemory(changed, 1), 0);
  ASSERT_EQ(tydb_admin_table_modify_column_family(admin_, nullptr, kT, changed), 0);
  schema = Families(kT);
  ASSERT_EQ(schema.size(), 3u);
  EXPECT_TRUE(schema[1].schfamily().inmemory());
  TearDownDescs();

  EXPECT_EQ(tydb_admin_table_enabled(admin_, nullptr, kT), 0);
  ASSERT_EQ(tydb_admin_table_disable(admin_, nullptr, kT), 0);
  EXPECT_EQ(tydb_admin_table_enabled(admin_, nullptr, kT), -10001);
  ASSERT_EQ(tydb_admin_table_enable(admin_, nullptr, kT), 0);
  EXPECT_EQ(tydb_admin_table_enabled(admin_, nullptr, kT), 0);

  ASSERT_EQ(tydb_admin_table_delete(admin_, nullptr, kT), 0);
  EXPECT_EQ(tydb_admin_table_exists(admin_, nullptr, kT), ENOENT);
}

// A table that exists already is told by its code: the one ERROR line is
// the server step's, which names the table.
TEST_P(AdminTest, CreatingATableThatExistsGivesItsCodeAndOneErrorLine) {
  constexpr const char* kT = "/tables/twice";
  hb_columndesc fams[] = {Desc("f1")};
  ASSERT_EQ(tydb_admin_table_create(admin_, nullptr, kT, fams, 1), 0);
  LogCapture trace;
  EXPECT_EQ(tydb_admin_table_create(admin_, nullptr, kT, fams, 1), EEXIST);
  const std::string text = trace.Text();
  size_t errors = 0;
  for (size_t at = text.find(" ERROR "); at != std::string::npos;
       at = text.find(" ERROR ", at + 1)) {
    errors++;
  }
  EXPECT_EQ(errors, 1u) << text;
  EXPECT_NE(text.find("CreateTable failed for table twice"), std::string::npos) << text;
  EXPECT_EQ(Families(kT).size(), 1u);
}

TEST_P(AdminTest, BadArgumentsAreRefusedAndNothingIsSent) {
  hb_columndesc d = nullptr;
  EXPECT_EQ(tydb_coldesc_create(nullptr, 2, &d), EINVAL);
  EXPECT_EQ(tydb_coldesc_create(B("f"), 0, &d), EINVAL);
  EXPECT_EQ(tydb_coldesc_create(B("f"), 1, nullptr), EINVAL);
  EXPECT_EQ(tydb_coldesc_set_ttl(nullptr, 1), EINVAL);
  EXPECT_EQ(tydb_coldesc_destroy(nullptr), EINVAL);
  EXPECT_EQ(tydb_admin_table_exists(nullptr, nullptr, "/tables/x"), EINVAL);
  EXPECT_EQ(tydb_admin_table_exists(admin_, nullptr, nullptr), EINVAL);
  EXPECT_EQ(tydb_admin_table_create(admin_, nullptr, "/tables/n", nullptr, 1), EINVAL);
  hb_columndesc none[] = {nullptr};
  EXPECT_EQ(tydb_admin_table_create(admin_, nullptr, "/tables/n", none, 1), EINVAL);
  EXPECT_EQ(tydb_admin_table_exists(admin_, nullptr, "/tables/n"), ENOENT);
  EXPECT_EQ(tydb_admin_table_add_column_family(admin_, nullptr, "/tables/n", nullptr), EINVAL);
  EXPECT_EQ(tydb_admin_create(conn_, nullptr), EINVAL);
  struct Seen {
    int32_t err = -1;
  } seen;
  EXPECT_EQ(tydb_admin_destroy(
                nullptr, [](int32_t err, hb_admin_t, void* s) { static_cast<Seen*>(s)->err = err; },
                &seen),
            0);
  EXPECT_EQ(seen.err, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Clusters, AdminTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
