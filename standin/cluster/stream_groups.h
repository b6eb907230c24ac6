// Consumer groups of the stand-in's stream servers (program 37): heartbeats
// (procedure 3), subscriptions (4) and acknowledgements of assignments (5),
// served by the node that holds a stream's meta tablet (the tablet of the
// empty key), which each request names: a tablet that is gone is ESTALE,
// another tablet of the stream ERANGE.
//
// Each group (a stream and a group id) has members, listeners that
// subscribe to topics of the stream. The partitions of a topic (its meta
// row's `feedIds`) are split over its members in listener order: the k-th
// partition goes to the (k mod n)-th member. Every change of a topic's
// assignment takes the next assignment sequence (`AssignSeqNum`, from 1 for
// each stream, group and topic, kept for the cluster's life) and gives each
// member its share under it, which heartbeat replies repeat until the member
// acknowledges that sequence or a later one. A partition goes to its new
// member only once no other member holds it: once its old member has
// acknowledged an assignment without it, or has left or expired. A missing
// or deleted topic is answered `Error` ENOENT; when it is made later, its
// first assignment says `NewTopic`.
//
// A subscription request adds topics to its member's list (a full
// discovery sets the list) and removes the unsubscribed ones, which the
// reply echoes by name alone. Members live in their node's memory: a
// member not heard from for the expiry time on the cluster's clock leaves,
// and a restart of its node forgets every member. A heartbeat of a listener
// the node does not know is ENOENT, as a plain subscription of one may be
// made to be.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

struct TableServer;
class TableStore;

struct GroupSettings {
  int64_t expiryMicros = 30'000'000;
  bool refuseUnknownHeartbeat = true;   // ENOENT to a listener that is no member
  bool refuseUnknownSubscribe = false;  // the same for a subscription that is no full discovery
};

class StreamGroups {
 public:
  // `tables` must outlive this.
  StreamGroups(Clock* clock, TableStore* tables) : clock_(clock), tables_(tables) {}
  StreamGroups(const StreamGroups&) = delete;
  StreamGroups& operator=(const StreamGroups&) = delete;

  // Serves procedures 3 to 5 on `node`, which is node `s.index` of the
  // cluster.
  void Serve(Node& node, const TableServer& s);

  GroupSettings settings() EXCLUDES(mu_);
  void SetSettings(const GroupSettings& settings) EXCLUDES(mu_);
  // The listener leaves every group on every node at once, as when it
  // expires.
  void Expire(const std::string& listener) EXCLUDES(mu_);
  // The assignment sequence that the group of `listener` is at for `topic`
  // now; 0 when it is no member subscribed to the topic.
  int64_t GroupSequence(const std::string& listener, const std::string& topic) EXCLUDES(mu_);

  struct Call;

 private:
  struct Sent {
    int64_t seq = 0;
    std::vector<int32_t> feeds;
    int32_t uniq = 0;
    bool newTopic = false;
  };
  struct MemberTopic {
    Sent acked;                 // the latest assignment it acknowledged
    std::vector<Sent> unacked;  // sent since, oldest first
    bool toldMissing = false;   // a heartbeat said the topic is missing
    const Sent& latest() const { return unacked.empty() ? acked : unacked.back(); }
  };
  struct Member {
    int64_t seenMicros = 0;
    std::map<std::string, MemberTopic> topics;
  };
  struct Topic {
    int32_t uniq = 0;
    bool made = false;        // its meta row was read
    bool wasMissing = false;  // it was looked for before it was made
  };
  struct Group {
    FidMsg table;
    std::map<std::string, Member> members;
    std::map<std::string, Topic> topics;
  };
  struct NodeGroups {
    uint64_t starts = 0;
    std::map<std::string, Group> groups;  // by table and group id
  };

  int32_t Subscribe(const Call& call, const SubscriptionRequest& in, SubscriptionResponse* out)
      EXCLUDES(mu_);
  int32_t Acknowledge(const Call& call, const SubscriptionUpdateAck& in) EXCLUDES(mu_);
  int32_t Heartbeat(const Call& call, const HeartbeatRequest& in, HeartbeatResponse* out)
      EXCLUDES(mu_);

  // The group of the stream `table`, with its expired members gone.
  Group& GroupOf(const Call& call, const FidMsg& table, const std::string& id, std::string* key)
      REQUIRES(mu_);
  // Brings the topic's assignment up to date with its members and its meta
  // row; false when the topic is missing or deleted.
  bool Rebalance(const std::string& key, Group& g, const std::string& topic) REQUIRES(mu_);
  void Leave(const std::string& key, Group& g, const std::string& listener) REQUIRES(mu_);
  // The member's current assignment of the topic, or that it is missing.
  static void Describe(const Member& m, const std::string& topic, bool made,
                       TopicSubscription* out);

  Clock* const clock_;
  TableStore* const tables_;
  Mutex mu_;
  GroupSettings settings_ GUARDED_BY(mu_);
  std::map<int, NodeGroups> nodes_ GUARDED_BY(mu_);
  // The last assignment sequence, by table, group and topic.
  std::map<std::string, int64_t> seqs_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
