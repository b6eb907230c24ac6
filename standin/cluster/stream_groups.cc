#include "standin/cluster/stream_groups.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kStreamProgram = 37;

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// The stream whose meta tablet `tablet` is; 0 or the request's status.
int32_t MetaTableOf(const TableServer& s, const FidMsg& tablet, FidMsg* table) {
  PutTarget target;
  if (int err = s.tables->PutTargetOf(tablet, &target)) return err;
  if (int32_t st = TableRouteStatus(s, tablet.cid(), Access::kRead)) return st;
  std::optional<TableAttr> attr = s.tables->Attr(target.table);
  if (!attr || !attr->isvardeltable()) return EINVAL;
  for (const TabletView& t : s.tables->Tablets(target.table)) {
    if (!SameFid(t.fid, tablet)) continue;
    if (!t.start.empty()) return ERANGE;
    *table = target.table;
    return 0;
  }
  return ESTALE;
}

// The stream a subscription or an acknowledgement is for.
template <class In>
int32_t TableOfRequest(const TableServer& s, const In& in, FidMsg* table) {
  if (in.listenerid().empty() || in.listenergrpid().empty() || !in.has_tabletfid()) return EINVAL;
  return MetaTableOf(s, in.tabletfid(), table);
}

void Held(const std::vector<int32_t>& feeds, std::set<int32_t>* out) {
  out->insert(feeds.begin(), feeds.end());
}

// Serves `procedure` with `op`, whose status goes into the reply (alone,
// when it is not 0).
template <class In, class Out, class Op>
void ServeProc(Node& node, uint32_t procedure, Op op) {
  node.Handle(kStreamProgram, procedure,
              [op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                const int32_t status = op(in, &out);
                if (status != 0) out.Clear();
                out.set_status(status);
                responder->Reply(out);
              });
}

}  // namespace

struct StreamGroups::Call {
  TableServer s;
  uint64_t starts = 0;  // the node's, when the call came
};

void StreamGroups::Serve(Node& node, const TableServer& s) {
  ServeProc<HeartbeatRequest, HeartbeatResponse>(node, ListenerHeartbeatProc,
                                                 [this, s, n = &node](const auto& in, auto* out) {
                                                   return Heartbeat({s, n->starts()}, in, out);
                                                 });
  ServeProc<SubscriptionRequest, SubscriptionResponse>(
      node, ListenerSubscriptionProc, [this, s, n = &node](const auto& in, auto* out) {
        return Subscribe({s, n->starts()}, in, out);
      });
  ServeProc<SubscriptionUpdateAck, SubscriptionUpdateAckResponse>(
      node, ListenerSubscrUpdateAckProc, [this, s, n = &node](const auto& in, auto*) {
        return Acknowledge({s, n->starts()}, in);
      });
}

GroupSettings StreamGroups::settings() {
  MutexLock l(&mu_);
  return settings_;
}

void StreamGroups::SetSettings(const GroupSettings& settings) {
  MutexLock l(&mu_);
  settings_ = settings;
}

void StreamGroups::Expire(const std::string& listener) {
  MutexLock l(&mu_);
  for (auto& [index, node] : nodes_) {
    for (auto& [key, g] : node.groups) Leave(key, g, listener);
  }
}

int64_t StreamGroups::GroupSequence(const std::string& listener, const std::string& topic) {
  MutexLock l(&mu_);
  int64_t seq = 0;
  for (const auto& [index, node] : nodes_) {
    for (const auto& [key, g] : node.groups) {
      auto m = g.members.find(listener);
      if (m == g.members.end() || m->second.topics.count(topic) == 0) continue;
      auto at = seqs_.find(key + '\0' + topic);
      if (at != seqs_.end()) seq = std::max(seq, at->second);
    }
  }
  return seq;
}

StreamGroups::Group& StreamGroups::GroupOf(const Call& call, const FidMsg& table,
                                           const std::string& id, std::string* key) {
  NodeGroups& n = nodes_[call.s.index];
  if (call.starts > n.starts) {
    // The node restarted: it knows no member.
    n.starts = call.starts;
    n.groups.clear();
  }
  *key = OffsetsKey(table, id);
  Group& g = n.groups[*key];
  g.table = table;
  const int64_t now = clock_->NowMicros();
  std::vector<std::string> expired;
  for (const auto& [listener, m] : g.members) {
    if (now - m.seenMicros > settings_.expiryMicros) expired.push_back(listener);
  }
  for (const std::string& listener : expired) Leave(*key, g, listener);
  return g;
}

void StreamGroups::Leave(const std::string& key, Group& g, const std::string& listener) {
  auto it = g.members.find(listener);
  if (it == g.members.end()) return;
  std::vector<std::string> topics;
  for (const auto& [topic, mt] : it->second.topics) topics.push_back(topic);
  g.members.erase(it);
  for (const std::string& topic : topics) Rebalance(key, g, topic);
}

bool StreamGroups::Rebalance(const std::string& key, Group& g, const std::string& topic) {
  std::optional<TopicMeta> meta = ReadTopicMeta(tables_, g.table, topic);
  Topic& t = g.topics[topic];
  std::vector<MemberTopic*> subs;
  for (auto& [listener, m] : g.members) {
    auto it = m.topics.find(topic);
    if (it != m.topics.end()) subs.push_back(&it->second);
  }
  const bool gone = !meta || meta->deleted;
  if (gone || (t.made && t.uniq != meta->uniq)) {
    // Nothing is held of a topic that is gone or was made anew.
    for (MemberTopic* mt : subs) {
      mt->acked = Sent();
      mt->unacked.clear();
    }
  }
  if (gone) {
    t.made = false;
    t.wasMissing = true;
    return false;
  }
  t.made = true;
  t.uniq = meta->uniq;
  std::vector<int32_t> feeds = meta->feeds;
  std::sort(feeds.begin(), feeds.end());

  std::vector<std::set<int32_t>> held(subs.size());
  for (size_t i = 0; i < subs.size(); i++) {
    Held(subs[i]->acked.feeds, &held[i]);
    for (const Sent& s : subs[i]->unacked) Held(s.feeds, &held[i]);
  }
  std::vector<std::vector<int32_t>> shares(subs.size());
  bool changed = false;
  for (size_t k = 0; k < feeds.size() && !subs.empty(); k++) {
    const size_t to = k % subs.size();
    bool free = true;
    for (size_t i = 0; i < subs.size(); i++) {
      if (i != to && held[i].count(feeds[k]) != 0) free = false;
    }
    if (free) shares[to].push_back(feeds[k]);
  }
  for (size_t i = 0; i < subs.size(); i++) {
    const Sent& latest = subs[i]->latest();
    if (latest.seq == 0 || latest.feeds != shares[i]) changed = true;
  }
  if (!changed) return true;
  const int64_t seq = ++seqs_[key + '\0' + topic];
  for (size_t i = 0; i < subs.size(); i++) {
    subs[i]->unacked.push_back({seq, shares[i], t.uniq, t.wasMissing});
  }
  t.wasMissing = false;
  return true;
}

void StreamGroups::Describe(const Member& m, const std::string& topic, bool made,
                            TopicSubscription* out) {
  out->set_topic(topic);
  if (!made) {
    out->set_error(ENOENT);
    return;
  }
  const Sent& s = m.topics.at(topic).latest();
  out->set_topicuniq(s.uniq);
  if (s.newTopic) out->set_newtopic(true);
  out->set_assignseqnum(s.seq);
  for (int32_t f : s.feeds) out->add_feedids(f);
}

int32_t StreamGroups::Subscribe(const Call& call, const SubscriptionRequest& in,
                                SubscriptionResponse* out) {
  FidMsg table;
  if (int32_t st = TableOfRequest(call.s, in, &table)) return st;
  MutexLock l(&mu_);
  std::string key;
  Group& g = GroupOf(call, table, in.listenergrpid(), &key);
  const bool known = g.members.count(in.listenerid()) != 0;
  if (!known && !in.fulldiscovery() && settings_.refuseUnknownSubscribe) return ENOENT;
  Member& m = g.members[in.listenerid()];
  m.seenMicros = clock_->NowMicros();
  std::set<std::string> touched(in.unsubscriptiontopics().begin(), in.unsubscriptiontopics().end());
  if (in.fulldiscovery()) {
    const std::set<std::string> wanted(in.subscriptiontopics().begin(),
                                       in.subscriptiontopics().end());
    for (const auto& [topic, mt] : m.topics) {
      if (wanted.count(topic) == 0) touched.insert(topic);
    }
  }
  for (const std::string& topic : touched) m.topics.erase(topic);
  for (const std::string& topic : in.subscriptiontopics()) {
    m.topics[topic];
    touched.insert(topic);
  }
  std::map<std::string, bool> made;
  for (const std::string& topic : touched) made[topic] = Rebalance(key, g, topic);
  for (const std::string& topic : in.subscriptiontopics()) {
    Describe(m, topic, made[topic], out->add_subscriptions());
    m.topics[topic].toldMissing = !made[topic];
  }
  for (const std::string& topic : in.unsubscriptiontopics()) {
    out->add_subscriptions()->set_topic(topic);
  }
  *out->mutable_fid() = in.tabletfid();
  return 0;
}

int32_t StreamGroups::Acknowledge(const Call& call, const SubscriptionUpdateAck& in) {
  FidMsg table;
  if (int32_t st = TableOfRequest(call.s, in, &table)) return st;
  MutexLock l(&mu_);
  std::string key;
  Group& g = GroupOf(call, table, in.listenergrpid(), &key);
  auto member = g.members.find(in.listenerid());
  if (member == g.members.end()) return ENOENT;
  Member& m = member->second;
  m.seenMicros = clock_->NowMicros();
  for (const TopicSubscription& ack : in.topicacks()) {
    auto it = m.topics.find(ack.topic());
    if (it == m.topics.end()) continue;
    std::vector<Sent>& unacked = it->second.unacked;
    auto sent = std::find_if(unacked.begin(), unacked.end(),
                             [&](const Sent& s) { return s.seq == ack.assignseqnum(); });
    if (sent == unacked.end()) continue;
    it->second.acked = *sent;
    unacked.erase(unacked.begin(), sent + 1);
    Rebalance(key, g, ack.topic());
  }
  return 0;
}

int32_t StreamGroups::Heartbeat(const Call& call, const HeartbeatRequest& in,
                                HeartbeatResponse* out) {
  if (in.listenerid().empty() || in.listenergrpid().empty()) return EINVAL;
  MutexLock l(&mu_);
  bool known = false;
  for (const FidMsg& fid : in.streamfids()) {
    SubscriptionResponse* r = out->add_perstreamsubscrresp();
    *r->mutable_fid() = fid;
    FidMsg table;
    if (int32_t st = MetaTableOf(call.s, fid, &table)) {
      r->set_status(st);
      continue;
    }
    std::string key;
    Group& g = GroupOf(call, table, in.listenergrpid(), &key);
    auto member = g.members.find(in.listenerid());
    if (member == g.members.end()) {
      if (settings_.refuseUnknownHeartbeat) r->set_status(ENOENT);
      continue;
    }
    known = true;
    Member& m = member->second;
    m.seenMicros = clock_->NowMicros();
    for (auto& [topic, mt] : m.topics) {
      const bool made = Rebalance(key, g, topic);
      if (made ? mt.unacked.empty() : mt.toldMissing) continue;
      mt.toldMissing = !made;
      Describe(m, topic, made, r->add_subscriptions());
    }
  }
  if (!known && settings_.refuseUnknownHeartbeat) return ENOENT;
  return 0;
}

}  // namespace tyrn::fs::standin
