// The stream server's program (37) on a stand-in node. Message fetches,
// heartbeats and group subscriptions are answered EOPNOTSUPP: the tests of
// their callers script the answers they need.
#include <cerrno>

#include "fs/proto/stream_server.pb.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kStreamProgram = 37;

}  // namespace

void ServeStreams(Node& node, const TableServer& /*s*/) {
  for (uint32_t proc : {MessageFetchProc, TopicFeedStatProc, ListenerHeartbeatProc,
                        ListenerSubscriptionProc, ListenerSubscrUpdateAckProc}) {
    node.Handle(kStreamProgram, proc,
                [](const Request&, std::shared_ptr<Responder> r) { r->ReplyStatus(EOPNOTSUPP); });
  }
}

}  // namespace tyrn::fs::standin
