#include "fs/client/fileclient/cc/libhbase/completion_run.h"

#include <algorithm>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/mutation.h"

namespace tyrn::fs::db {

void CompletionTally::add(TyrnDBClientHandle* client, TyrnDBTableInode* entry, bool isMutation,
                          uint64_t seq) {
  if (entry != nullptr) {
    auto t = std::find_if(tables_.begin(), tables_.end(),
                          [entry](const Tables& x) { return x.entry == entry; });
    if (t == tables_.end()) t = tables_.insert(t, Tables{client, entry, 0});
    t->count++;
  }
  auto e = std::find_if(ends_.begin(), ends_.end(),
                        [client](const Ends& x) { return x.client == client; });
  if (e == ends_.end()) e = ends_.insert(e, Ends{client});
  if (isMutation) {
    e->mutations.push_back(seq);
  } else {
    e->others++;
  }
}

void CompletionTally::settle() {
  // Each client holds its connection until it is told.
  for (const Tables& t : tables_) t.client->connection()->releaseTyrnTableInode(t.entry, t.count);
  tables_.clear();
  std::vector<Ends> ends;
  ends.swap(ends_);
  for (const Ends& e : ends) e.client->operationsFlushed(e.others, e.mutations);
}

void CompletionRun::doWork() {
  CompletionTally tally;
  for (TyrnDBMutationHandle* m : mutations_) m->deliverOutcome(&tally);
  tally.settle();
  delete this;
}

}  // namespace tyrn::fs::db
