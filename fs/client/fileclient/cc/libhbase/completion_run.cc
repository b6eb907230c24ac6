#include "fs/client/fileclient/cc/libhbase/completion_run.h"

#include <algorithm>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/mutation.h"
#include "fs/client/fileclient/cc/libhbase/result.h"

namespace tyrn::fs::db {

void CompletionTally::add(const Ending& e) {
  if (e.entry != nullptr) {
    auto t = std::find_if(tables_.begin(), tables_.end(),
                          [&e](const Tables& x) { return x.entry == e.entry; });
    if (t == tables_.end()) t = tables_.insert(t, Tables{e.client, e.entry, 0});
    t->count++;
  }
  auto u = std::find_if(untold_.begin(), untold_.end(),
                        [&e](const Untold& x) { return x.client == e.client; });
  if (u == untold_.end()) u = untold_.insert(u, Untold{e.client});
  clientOf_.push_back(static_cast<size_t>(u - untold_.begin()));
  endings_.push_back(e);
}

void CompletionTally::planTelling(std::vector<bool>* tellAfter) {
  tellAfter->assign(endings_.size(), false);
  std::vector<uint64_t> pending;
  for (size_t c = 0; c < untold_.size(); c++) {
    size_t last = 0;
    for (size_t i = 0; i < endings_.size(); i++) {
      if (clientOf_[i] == c) last = i;
    }
    (*tellAfter)[last] = true;
    // A request pending now waits for the client's mutations numbered
    // below its own: after the last of them here it may be ready. One
    // queued later is numbered above every mutation here (they were all
    // sent before their buffer was flushed), so the client's last ending
    // serves it.
    untold_[c].client->pendingFlushNumbers(&pending);
    for (uint64_t flushSeq : pending) {
      size_t at = endings_.size();
      for (size_t i = 0; i < endings_.size(); i++) {
        if (clientOf_[i] == c && endings_[i].isMutation && endings_[i].seq < flushSeq) at = i;
      }
      if (at != endings_.size()) (*tellAfter)[at] = true;
    }
  }
}

void CompletionTally::settle() {
  // Each client holds its connection until its last ending is told.
  for (const Tables& t : tables_) t.client->connection()->releaseTyrnTableInode(t.entry, t.count);
  tables_.clear();
  std::vector<bool> tellAfter;
  planTelling(&tellAfter);
  for (size_t i = 0; i < endings_.size(); i++) {
    const Ending& e = endings_[i];
    if (e.cb != nullptr) {
      e.cb(e.err, e.client, e.op, e.result != nullptr ? handOut(e.result) : nullptr, e.context);
    } else {
      delete e.result;  // nobody to hand it to
    }
    Untold& u = untold_[clientOf_[i]];
    if (e.isMutation) {
      u.mutations.push_back(e.seq);
    } else {
      u.others++;
    }
    if (tellAfter[i]) {
      u.client->operationsFlushed(u.others, u.mutations);
      u.others = 0;
      u.mutations.clear();
    }
  }
  endings_.clear();
  clientOf_.clear();
  untold_.clear();
}

void CompletionRun::doWork() {
  CompletionTally tally;
  tally.reserve(mutations_.size());
  for (TyrnDBMutationHandle* m : mutations_) m->deliverOutcome(&tally);
  tally.settle();
  delete this;
}

}  // namespace tyrn::fs::db
