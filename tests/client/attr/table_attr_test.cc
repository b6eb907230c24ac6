// The lazy fetch of a table inode's table attributes, against file servers
// that serve tables and against ones that close the connection on a
// program they do not know.
#include <cerrno>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/table_schema.pb.h"
#include "tests/client/attr/attr_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kTableProgram = 35;
constexpr uint32_t kGetTableSchemaProc = 22;

class TableAttrTest : public AttrTest {
 protected:
  InodeRef Table() {
    FenClntFileAttr a;
    a.fileType = FTKvstore;
    return client_->itab().CreateOrUpdate(file_, &a, nullptr, true, true, false);
  }
  // Every node serves the table program's schema request.
  void ServeSchemas() {
    cluster_->Handle(kTableProgram, kGetTableSchemaProc,
                     [](const standin::Request&, std::shared_ptr<standin::Responder> out) {
                       GetTableSchemaResponse resp;
                       resp.set_status(0);
                       resp.mutable_attr()->set_json(true);
                       resp.mutable_attr()->set_clientcompression(false);
                       out->Reply(resp);
                     });
  }
  int SchemaCalls() {
    int n = 0;
    for (int i = 0; i < cluster_->size(); i++) {
      n += cluster_->node(i).log().CountOf(kTableProgram, kGetTableSchemaProc);
    }
    return n;
  }
};

TEST_F(TableAttrTest, AttributesAreStoredInTheInode) {
  ServeSchemas();
  InodeRef t = Table();
  ASSERT_TRUE(t.get());
  ASSERT_TRUE(client_->setTableAttr(t.get()));
  EXPECT_EQ(SchemaCalls(), 1);
  // The accessors read what is stored without asking again.
  EXPECT_TRUE(t->json(client_.get()));
  EXPECT_FALSE(t->clientCompression(client_.get()));
  EXPECT_FALSE(t->vardel(client_.get()));
  EXPECT_EQ(SchemaCalls(), 1);
}

// File servers without the table program close the connection: every try
// fails in transport, and on soft mount the fetch ends after its tries,
// leaving the inode without attributes; the next fetch asks again.
TEST_F(TableAttrTest, ServersThatCloseTheConnectionFailTheFetchAfterTheTries) {
  client_->cidCache().hardMount_ = 0;
  // The stand-in serves tables: its nodes play servers that do not.
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(kTableProgram, kGetTableSchemaProc, 0, standin::Fault::Close());
  }
  InodeRef t = Table();
  ASSERT_TRUE(t.get());
  {
    ClockStepper step;
    EXPECT_FALSE(client_->setTableAttr(t.get()));
  }
  int tries = SchemaCalls();
  EXPECT_GE(tries, 1);
  EXPECT_LE(tries, 3);
  {
    ClockStepper step;
    EXPECT_FALSE(client_->setTableAttr(t.get()));
  }
  EXPECT_GT(SchemaCalls(), tries);
}

// On hard mount a closed connection is retried until a server answers: the
// retry reaches the servers again rather than backing off for ever.
TEST_F(TableAttrTest, HardMountRetriesAClosedConnectionUntilAServerAnswers) {
  client_->cidCache().hardMount_ = 1;
  ServeSchemas();
  // Each node closes more connections than a try count would allow.
  constexpr int kClosed = 11;
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(kTableProgram, kGetTableSchemaProc, 1, standin::Fault::Close(),
                                   kClosed);
  }
  InodeRef t = Table();
  ASSERT_TRUE(t.get());
  {
    ClockStepper step;
    EXPECT_TRUE(client_->setTableAttr(t.get()));
    // A back-off after each closed connection, each try reaching a server.
    EXPECT_GE(step.sleeps(), kClosed);
  }
  EXPECT_TRUE(t->json(client_.get()));
  EXPECT_GE(SchemaCalls(), kClosed + 1);
}

}  // namespace
}  // namespace tyrn::fs::testing
