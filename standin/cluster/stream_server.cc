// The stream server's program (37) on a stand-in node. Partition
// statistics are served from the stored message rows, message fetches by
// StreamFetches and consumer groups by StreamGroups. A test may still put a handler of its own in
// the place of any procedure on one node (Node::Handle) or for some calls (Fault::Answer).
#include "standin/cluster/stream_server.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kStreamProgram = 37;
constexpr size_t kFeedIdAt = 2;
constexpr size_t kFeedIdDigits = 3;

struct PartitionStats {
  uint64_t bytes = 0;
  int64_t minSeq = 0;
  int64_t minTs = INT64_MAX;
  int64_t maxTs = INT64_MIN;
};

// The statistics of the partitions with rows in [from, to) of one tablet's
// rows, by sequence prefix.
std::map<std::string, PartitionStats> Collect(const StoredRows& rows, const std::string& from,
                                              const std::string& to) {
  std::map<std::string, PartitionStats> out;
  for (auto it = rows.lower_bound(from); it != rows.end() && (to.empty() || it->first < to); ++it) {
    std::string prefix;
    std::string seq;
    if (!ReadStreamKey(it->first, &prefix, &seq) || it->second.empty()) continue;
    const int64_t n = SeqValue(seq);
    if (n < 0) continue;
    PartitionStats& p = out[prefix];
    const StoredVersion& v = it->second.back();
    for (const StoredFamily& f : v.families) p.bytes += f.bytes.size();
    if (p.minSeq == 0 || n < p.minSeq) p.minSeq = n;
    p.minTs = std::min(p.minTs, v.entryMillis);
    p.maxTs = std::max(p.maxTs, v.entryMillis);
  }
  return out;
}

// The partition id of a sequence prefix that ReadStreamKey accepted.
uint32_t FeedIdOf(const std::string& prefix) {
  return static_cast<uint32_t>(std::stoul(prefix.substr(kFeedIdAt, kFeedIdDigits), nullptr, 16));
}

int32_t FeedStats(const TableServer& s, const Request& req, const TopicFeedStatRequest& in,
                  TopicFeedStatResponse* out) {
  if (!in.has_tabletfid()) return EINVAL;
  if (int32_t st = TableRouteStatus(s, in.tabletfid().cid(), Access::kRead)) return st;
  Caller caller;
  if (int32_t st = Identify(req, in.has_creds(), in.creds(), &caller)) return st;
  PutTarget table;
  if (int err = s.tables->PutTargetOf(in.tabletfid(), &table)) return err;
  StreamOffsets& offsets = s.tables->streamOffsets();
  MutexLock l(&offsets.mu);
  ReadTarget target;
  std::map<std::string, PartitionStats> stats;
  const bool ranged = in.has_startkey() || in.has_endkey();
  int32_t status = 0;
  int err = s.tables->ReadTablet(
      caller, in.tabletfid(), UINT64_MAX, &target, [&](const TabletRows& kept) {
        const StoredRows& rows = kept.rows();
        if (ranged && (in.startkey() < target.start ||
                       (!target.end.empty() && in.startkey() >= target.end))) {
          status = ERANGE;
          return;
        }
        std::string to = in.endkey();
        if (!target.end.empty() && (to.empty() || target.end < to)) {
          to = target.end;
        }
        stats = Collect(rows, ranged ? in.startkey() : target.start, to);
      });
  if (err) return err;
  if (status) return status;
  for (const auto& [prefix, p] : stats) {
    TopicFeedStatInfo* info = out->add_feedinfos();
    info->set_physicalsize(p.bytes);
    info->set_logicalsize(p.bytes);
    info->set_minseq(p.minSeq);
    auto next = offsets.next.find(OffsetsKey(table.table, prefix));
    info->set_maxseq(next == offsets.next.end() ? 0 : next->second - 1);
    info->mutable_timerange()->set_mints(p.minTs);
    info->mutable_timerange()->set_maxts(p.maxTs);
    info->set_seqprefix(prefix);
    info->set_feedid(FeedIdOf(prefix));
  }
  // A range that ends before the first row of its partition still reports
  // the partition's last offset.
  if (ranged && stats.empty()) {
    std::string prefix;
    std::string seq;
    if (ReadStreamKey(in.startkey(), &prefix, &seq)) {
      TopicFeedStatInfo* info = out->add_feedinfos();
      auto next = offsets.next.find(OffsetsKey(table.table, prefix));
      info->set_maxseq(next == offsets.next.end() ? 0 : next->second - 1);
      info->set_seqprefix(prefix);
      info->set_feedid(FeedIdOf(prefix));
    }
  }
  if (ranged && !target.end.empty() && (in.endkey().empty() || target.end < in.endkey())) {
    out->set_nextkey(target.end);
  }
  return 0;
}

}  // namespace

void ServeStreams(Node& node, const TableServer& s) {
  node.Handle(kStreamProgram, TopicFeedStatProc,
              [s](const Request& req, std::shared_ptr<Responder> responder) {
                TopicFeedStatRequest in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                TopicFeedStatResponse out;
                const int32_t status = FeedStats(s, req, in, &out);
                if (status != 0) out.Clear();
                out.set_status(status);
                responder->Reply(out);
              });
  if (s.streams == nullptr) return;
  s.streams->fetches.Serve(node, s);
  s.streams->groups.Serve(node, s);
}

}  // namespace tyrn::fs::standin
