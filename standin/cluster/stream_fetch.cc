#include "standin/cluster/stream_fetch.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kStreamProgram = 37;
constexpr char kSpoiled = '\xff';

// The topic of a partition's sequence prefix: 0x03 'p' %03x 't' topic ':'
// %08x.
std::string TopicOfPrefix(const std::string& prefix) {
  constexpr size_t kHead = 6;  // through the 't'
  constexpr size_t kTail = 9;  // ':' and the topic's uniq
  if (prefix.size() < kHead + kTail) return {};
  return prefix.substr(kHead, prefix.size() - kHead - kTail);
}

bool Selects(const FetchFault& f, const std::string& startKey) {
  return startKey.compare(0, f.feed.size(), f.feed) == 0;
}

// The partition of a scan: its stream and sequence prefix; 0 or the
// scan's status.
int32_t PartitionOf(const TableServer& s, const ScanRequest& r, FidMsg* table,
                    std::string* prefix) {
  std::string endPrefix;
  std::string seq;
  if (!r.streamsconsumer() || !r.has_tablet() || !ReadStreamKey(r.startkey(), prefix, &seq) ||
      !ReadStreamKey(r.endkey(), &endPrefix, &seq) || *prefix != endPrefix) {
    return EINVAL;
  }
  if (int32_t st = TableRouteStatus(s, r.tablet().cid(), Access::kRead)) return st;
  PutTarget target;
  if (int err = s.tables->PutTargetOf(r.tablet(), &target)) return err;
  std::optional<TableAttr> attr = s.tables->Attr(target.table);
  if (!attr || !attr->isvardeltable()) return EINVAL;
  *table = target.table;
  return 0;
}

// Overwrites the bytes of the rows' documents that start at `at` of the
// data, keeping their lengths.
void Spoil(const ScanResponse& resp, size_t at, std::string* data) {
  for (const ScanRow& row : resp.rows()) {
    at += row.keylength();
    for (const FamilyValueIndex& v : row.values()) {
      std::fill_n(data->begin() + static_cast<std::ptrdiff_t>(at), v.length(), kSpoiled);
      at += v.length();
    }
  }
}

}  // namespace

struct StreamFetches::Call {
  TableServer s;
  uint64_t starts = 0;  // the node's, when the call came
  MessageFetchRequest in;
  Caller caller;
  bool secure = false;
  FetchFault fault;
  std::shared_ptr<Responder> responder;
  bool timed = false;  // the end of its hold is set
};

void StreamFetches::Serve(Node& node, const TableServer& s) {
  node.Handle(kStreamProgram, MessageFetchProc,
              [this, s, n = &node](const Request& req, std::shared_ptr<Responder> responder) {
                auto call = std::make_shared<Call>();
                if (!ParseMessage(&call->in, req.message) || call->in.listenerid().empty() ||
                    !call->in.has_creds() ||
                    Identify(req, true, call->in.creds(), &call->caller) != 0) {
                  return responder->ReplyStatus(EINVAL);
                }
                call->s = s;
                call->starts = n->starts();
                call->secure = req.secure;
                call->fault = req.fetchFault.value_or(FetchFault());
                call->responder = std::move(responder);
                Run(call, false);
              });
}

StreamFetches::Listener& StreamFetches::ListenerOf(const Call& call) {
  NodeState& n = nodes_[call.s.index];
  if (call.starts < n.starts) {
    stale_ = Listener();
    return stale_;
  }
  if (call.starts > n.starts) {
    n.starts = call.starts;
    n.listeners.clear();
  }
  return n.listeners[call.in.listenerid()];
}

bool StreamFetches::Fill(const Call& call, Listener& l, MessageFetchResponse* out,
                         std::string* data) {
  const MessageFetchRequest& in = call.in;
  const uint64_t budget = in.bufsz() > 0 ? in.bufsz() : UINT64_MAX;
  bool something = false;
  for (const ScanRequest& r : in.requests()) {
    ScanResponse* resp = out->add_responses();
    const size_t at = data->size();
    Feed feed;
    int32_t st = call.fault.status != 0 && Selects(call.fault, r.startkey())
                     ? call.fault.status
                     : PartitionOf(call.s, r, &feed.table, &feed.prefix);
    const uint64_t left = budget - std::min<uint64_t>(budget, at);
    if (st == 0) NoteGroupScan(in.listenerid(), feed.prefix);
    if (st == 0 && left == 0) {
      resp->set_nextkey(r.startkey());
      continue;
    }
    if (st == 0) {
      ScanRequest scan = r;
      scan.set_bufsz(static_cast<uint32_t>(std::min<uint64_t>(r.bufsz() ? r.bufsz() : left, left)));
      ReadTarget t;
      int32_t scanned = 0;
      st = call.s.tables->ReadTablet(call.caller, r.tablet(), r.schemaversion(), &t,
                                     [&](const TabletRows& rows) {
                                       scanned = ScanTabletRows(scan, rows.rows(), t, resp, data);
                                     });
      if (st == 0) st = scanned;
      if (st == 0 && t.oldSchema) resp->set_schemaversionold(true);
    }
    if (st != 0) {
      resp->Clear();
      data->resize(at);
      resp->set_status(st);
      something = true;
      continue;
    }
    if (at > 0 && data->size() > budget) {
      // A row that does not fit in what the fetch has left waits for the
      // next one.
      resp->Clear();
      data->resize(at);
      resp->set_nextkey(r.startkey());
      continue;
    }
    if (call.fault.data == FetchFault::Data::kUndecodable && Selects(call.fault, r.startkey())) {
      Spoil(*resp, at, data);
    }
    const std::string key = OffsetsKey(feed.table, feed.prefix);
    if (resp->rows_size() > 0) {
      l.idle.erase(key);
      something = true;
    } else if (!resp->has_nextkey()) {
      MessageFetchResponse_FeedInfo* idle = out->add_activetoinactivefeeds();
      *idle->mutable_tablefid() = feed.table;
      idle->set_topicname(feed.prefix);
      if (l.idle.emplace(key, feed).second) something = true;
    }
  }
  for (const auto& [key, feed] : l.woken) {
    MessageFetchResponse_FeedInfo* busy = out->add_inactivetoactivefeeds();
    *busy->mutable_tablefid() = feed.table;
    busy->set_topicname(feed.prefix);
    something = true;
  }
  l.woken.clear();
  if (!l.told) {
    out->set_isnewlistener(true);
    // Until a notification call hears it, its idle partitions are unknown
    // to the listener's fetcher.
    if (in.isnotificationrpc()) l.told = true;
    something = true;
  }
  return something;
}

void StreamFetches::Run(const std::shared_ptr<Call>& call, bool last) {
  MessageFetchResponse out;
  std::string data;
  {
    MutexLock l(&mu_);
    // Scans and reports under one hold of the lock: a put that lands after
    // a scan found its partition empty finds it reported idle.
    const bool something = Fill(*call, ListenerOf(*call), &out, &data);
    if (!something && !last && call->in.canwait()) {
      held_.push_back(call);
      if (!call->timed) {
        call->timed = true;
        std::weak_ptr<Call> weak = call;
        timer_.Keep(holdMicros_, [this, weak] {
          std::shared_ptr<Call> c = weak.lock();
          if (!c) return;
          {
            MutexLock l(&mu_);
            auto it = std::find(held_.begin(), held_.end(), c);
            if (it == held_.end()) return;
            held_.erase(it);
          }
          Run(c, true);
        });
      }
      return;
    }
  }
  if (call->secure && !data.empty()) {
    std::string key = RandomBytes(kKeyLen);
    data = Seal(key, data);
    out.mutable_msgfetchkey()->set_key(key);
    out.set_encryptedlength(static_cast<uint32_t>(data.size()));
  }
  switch (call->fault.data) {
    case FetchFault::Data::kShort:
      if (!data.empty()) data.pop_back();
      break;
    case FetchFault::Data::kOversized:
      data.push_back('\0');
      break;
    case FetchFault::Data::kBadSeal:
      if (out.has_msgfetchkey()) data.back() = static_cast<char>(data.back() ^ 1);
      break;
    case FetchFault::Data::kWrongKey:
      if (out.has_msgfetchkey()) out.mutable_msgfetchkey()->set_key(RandomBytes(kKeyLen));
      break;
    default:
      break;
  }
  out.set_status(0);
  call->responder->Reply(out, data);
}

void StreamFetches::NoteRows(const std::vector<std::string>& partitions) {
  std::vector<std::shared_ptr<Call>> again;
  {
    MutexLock l(&mu_);
    for (auto& [index, node] : nodes_) {
      for (auto& [id, listener] : node.listeners) {
        for (const std::string& key : partitions) {
          auto it = listener.idle.find(key);
          if (it == listener.idle.end()) continue;
          listener.woken.insert(*it);
          listener.idle.erase(it);
        }
      }
    }
    again.swap(held_);
  }
  for (const std::shared_ptr<Call>& call : again) Run(call, false);
}

size_t StreamFetches::EndHolds() { return timer_.SendAllNow(); }

void StreamFetches::SetHoldMicros(int64_t micros) {
  MutexLock l(&mu_);
  holdMicros_ = micros;
}

void StreamFetches::NoteGroupScan(const std::string& listener, const std::string& prefix) {
  if (!sequenceOf_) return;
  const int64_t seq = sequenceOf_(listener, TopicOfPrefix(prefix));
  if (seq > 0) groupScans_.push_back({listener, prefix, seq});
}

void StreamFetches::RecordGroupScans(GroupSequenceOf sequenceOf) {
  MutexLock l(&mu_);
  sequenceOf_ = std::move(sequenceOf);
  groupScans_.clear();
}

std::vector<StreamFetches::GroupScan> StreamFetches::TakeGroupScans() {
  MutexLock l(&mu_);
  return std::exchange(groupScans_, {});
}

size_t StreamFetches::heldCount() {
  MutexLock l(&mu_);
  return held_.size();
}

}  // namespace tyrn::fs::standin
