// Many threads on tables that share table locks, against the stand-in:
// opens, lookups, schema refreshes and invalidations while others close,
// force-invalidate and reopen the tables (their inode objects recycled for
// other tables) and the LRU bound evicts across them. Meant for the
// sanitizer builds; in release it has to end with every tablet back in the
// pool.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kThreads = 32;
constexpr int kTables = 10;  // more than the table locks: some share one
constexpr int kRounds = 150;

class TableConcurrencyTest : public TableTest {};

TEST_F(TableConcurrencyTest, TablesSharingLocksSurviveEveryOperationAtOnce) {
  Start();
  std::vector<std::string> paths;
  std::vector<FidMsg> fids;
  std::set<Mutex*> locks;
  for (int i = 0; i < kTables; i++) {
    standin::TableShape shape;
    shape.families = {"a", "b"};
    shape.splitKeys = {"d", "h", "m", "q", "u"};
    paths.push_back("/tables/c" + std::to_string(i));
    fids.push_back(MakeTable(paths.back(), shape));
    locks.insert(GetTBLock(fids.back()));
  }
  ASSERT_LT(locks.size(), fids.size());
  ClockPump pump;
  int savedLimit = TabletLRUlimit.load();
  TabletLRUlimit.store(20);
  FenClient* client = client_.get();
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; n++) {
    threads.emplace_back([&, n] {
      std::mt19937 rng(n);
      for (int round = 0; round < kRounds; round++) {
        int which = static_cast<int>(rng() % kTables);
        if (n % 4 == 3) {
          // A forced invalidation resets a table still open elsewhere.
          client->itab().Invalidate(fids[which], true);
          continue;
        }
        int err = 0;
        char* trail = nullptr;
        Inode* inode = client->OpenTable(paths[which].c_str(), &trail, &err);
        free(trail);
        if (inode == nullptr) continue;
        opened.fetch_add(1);
        TableState* t = TableStateOf(inode);
        for (int i = 0; i < 4; i++) {
          std::string key(1, static_cast<char>('a' + rng() % 26));
          TabletEntry out;
          if (t->GetTabletEntry(client, StringRef(key), &out, false) != 0) continue;
          // Whatever the others did meanwhile, a copy handed out holds its key.
          EXPECT_TRUE(out.Holds(StringRef(key))) << key;
          if (rng() % 3 == 0) t->InvalidateTabletEntry(out);
        }
        if (n % 4 == 2) {
          t->UpdateSchema(client);
          int id = 0;
          if (t->GetFamilyId(client, "b", &id) == 0) {
            EXPECT_EQ(id, 2);
          }
          std::unique_ptr<char[]> name(t->GetFamilyName(client, 1));
          if (name) {
            EXPECT_STREQ(name.get(), "a");
          }
          std::vector<int> ids;
          t->GetSchemaFamilyIds(&ids);
          if (rng() % 4 == 0) t->ClearTabletCache();
        }
        client->Close(inode, true);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_GT(opened.load(), kThreads * kRounds / 2);
  // Every table is closed: each one's tablets went back with its state.
  EXPECT_EQ(TableState::LruItems(), 0);
  TabletLRUlimit.store(savedLimit);
}

}  // namespace
}  // namespace tyrn::fs::testing
