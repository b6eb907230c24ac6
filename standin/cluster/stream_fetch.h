// Message fetches (program 37, procedure 1) of the stand-in's stream
// servers: one scan of a partition's message rows per scan request of the
// fetch, answered in order, with the activity reports that let a consumer
// stop asking for idle partitions.
//
// A fetch needs `Listenerid`, credentials that the caller's ticket allows,
// and scans that each read one partition (start and end keys of the same
// sequence prefix) as a streams consumer; else it is EINVAL, the request
// as a whole or the one scan. A scan is served as procedure 2 of the table
// server serves it: ESTALE for a tablet that is gone, ERANGE for a start
// key the tablet no longer holds, rows up to the scan's `bufsz` and, over
// all scans, the fetch's `BufSz`, and `nextkey` when the partition goes on.
// Secure nodes seal the reply data under a fresh `MsgFetchKey`.
//
// Each node keeps, per listener and in memory only (a restart forgets
// them): whether a notification call of it has been told it is new
// (`IsNewListener`, on every reply until then), which partitions it was
// told are idle (`ActiveToInactiveFeeds`: a scan that found no row to the
// partition's end), and the partitions of those that rows were put to
// since (`InactiveToActiveFeeds`, carried by its next reply). A fetch that
// `CanWait` and has nothing new to give is held until a put gives it
// something, or for the hold time on the cluster's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/node.h"
#include "standin/cluster/node_services.h"

namespace tyrn::fs::standin {

struct TableServer;

class StreamFetches {
 public:
  static constexpr int64_t kDefaultHoldMicros = 1'000'000;

  explicit StreamFetches(Clock* clock) : timer_(clock) {}
  StreamFetches(const StreamFetches&) = delete;
  StreamFetches& operator=(const StreamFetches&) = delete;

  // Serves procedure 1 on `node`, which is node `s.index` of the cluster.
  void Serve(Node& node, const TableServer& s);

  // A put stored rows in these partitions (OffsetsKey of their stream and
  // sequence prefix): listeners told they were idle hear of them, and held
  // fetches look again.
  void NoteRows(const std::vector<std::string>& partitions) EXCLUDES(mu_);

  // How long a fetch with nothing to give is held.
  void SetHoldMicros(int64_t micros) EXCLUDES(mu_);
  // Fetches held now, on every node.
  size_t heldCount() EXCLUDES(mu_);
  // Ends every hold now, as its time would: each held fetch is answered
  // with what it finds. How many holds ended.
  size_t EndHolds() EXCLUDES(mu_);

  // One partition that a fetch of a group member scanned, with the
  // assignment sequence its group was at for the topic then.
  struct GroupScan {
    std::string listener;
    std::string prefix;  // the partition's sequence prefix
    int64_t seq = 0;
  };
  // While `sequenceOf` is set, every scan of a partition by a listener for which
  // it gives a sequence above 0 is kept; `sequenceOf` is called under this
  // object's lock and must not call back into it. Unset, nothing is kept.
  using GroupSequenceOf =
      std::function<int64_t(const std::string& listener, const std::string& topic)>;
  void RecordGroupScans(GroupSequenceOf sequenceOf) EXCLUDES(mu_);
  // The scans kept so far, which are forgotten.
  std::vector<GroupScan> TakeGroupScans() EXCLUDES(mu_);

  struct Call;

 private:
  // A partition as a reply names it.
  struct Feed {
    FidMsg table;
    std::string prefix;
  };
  struct Listener {
    bool told = false;  // a notification call heard it was new
    // By OffsetsKey: partitions reported idle, and of those the ones put
    // to since.
    std::map<std::string, Feed> idle;
    std::map<std::string, Feed> woken;
  };
  struct NodeState {
    uint64_t starts = 0;
    std::map<std::string, Listener> listeners;
  };

  // Answers the call, or holds it when it may wait and finds nothing;
  // `last` answers in any case.
  void Run(const std::shared_ptr<Call>& call, bool last) EXCLUDES(mu_);
  Listener& ListenerOf(const Call& call) REQUIRES(mu_);
  // Fills the reply of `call`; true when it has something to give.
  bool Fill(const Call& call, Listener& l, MessageFetchResponse* out, std::string* data)
      REQUIRES(mu_);
  // Keeps the scan of `prefix` by `listener` while group scans are recorded.
  void NoteGroupScan(const std::string& listener, const std::string& prefix) REQUIRES(mu_);

  Mutex mu_;
  std::map<int, NodeState> nodes_ GUARDED_BY(mu_);
  Listener stale_ GUARDED_BY(mu_);  // of calls made before their node restarted
  std::vector<std::shared_ptr<Call>> held_ GUARDED_BY(mu_);
  int64_t holdMicros_ GUARDED_BY(mu_) = kDefaultHoldMicros;
  GroupSequenceOf sequenceOf_ GUARDED_BY(mu_);
  std::vector<GroupScan> groupScans_ GUARDED_BY(mu_);
  // Ends holds; last, so that its thread stops first.
  DelayedReplies timer_;
};

}  // namespace tyrn::fs::standin
