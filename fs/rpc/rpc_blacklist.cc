// Blacklisting from any thread: the change is carried to the RPC thread
// that owns the table, which also closes the connections of the users it
// now refuses.
#include <cerrno>
#include <cstring>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/user_blacklist.h"

namespace tyrn::fs {

namespace {

bool ValidServer(int serverId) { return serverId >= 0 && serverId < kMaxRpcServers; }

// Frees a work area made by the copying forms.
void BlacklistAndCloseConnCB(void* arg, int err) {
  if (err != 0) {
    RpcLog("Error %d during blacklisting and closing connections", err);
  }
  delete static_cast<BlacklistWA*>(arg);
}

void BlacklistAndClose(BlacklistWA* wa) {
  UserBlacklist::UpdateBlacklistedAe({wa->uids, static_cast<size_t>(wa->numUids)},
                                     {wa->blacklistTimes, static_cast<size_t>(wa->numUids)},
                                     wa->reinitBlacklist);
  RpcBinding::CloseBlacklistedConnections(wa->iid, static_cast<int>(wa->serverId));
  // A caller without a queue of its own (a Java thread) has nowhere to be
  // called back; its completion runs here.
  if (wa->srcCpuQid == 0) {
    wa->cb(wa->cbarg, 0);
    return;
  }
  g_Dispatch.ExecuteAt(wa->srcCpuQid, wa->cb, wa->cbarg, 0, 0, &wa->globalWA);
}

void BlacklistAndCloseCB(void* arg, int /*err*/) {
  BlacklistAndClose(static_cast<BlacklistWA*>(arg));
}

void RemoveFromBlacklistUsers(void* arg, int /*err*/) {
  auto* wa = static_cast<BlacklistWA*>(arg);
  UserBlacklist::RemoveBlacklistedAe({wa->uids, static_cast<size_t>(wa->numUids)});
  BlacklistAndCloseConnCB(wa, 0);
}

BlacklistWA* CopyOf(const uint32_t* uids, const uint64_t* times, int numUids) {
  auto* wa = new BlacklistWA;
  const size_t n = numUids > 0 ? static_cast<size_t>(numUids) : 0;
  wa->numUids = static_cast<int>(n);
  wa->ownedUids = std::make_unique<uint32_t[]>(n);
  if (n > 0) std::memcpy(wa->ownedUids.get(), uids, n * sizeof(uint32_t));
  wa->uids = wa->ownedUids.get();
  if (times != nullptr) {
    wa->ownedTimes = std::make_unique<uint64_t[]>(n);
    if (n > 0) std::memcpy(wa->ownedTimes.get(), times, n * sizeof(uint64_t));
    wa->blacklistTimes = wa->ownedTimes.get();
  }
  return wa;
}

}  // namespace

int RpcBinding::BlacklistUsersAndCloseConnections(uint32_t* uids, uint64_t* blacklistTimes,
                                                  int numUids, bool reinitBlacklist,
                                                  CallbackFunc cb, void* cbarg, BlacklistWA* wa,
                                                  int serverId) {
  if (!ValidServer(serverId)) return EINVAL;
  wa->cb = cb;
  wa->cbarg = cbarg;
  wa->srcCpuQid = static_cast<uint16_t>(g_Dispatch.GetMyCpuQid());
  wa->iid = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
  wa->serverId = static_cast<uint32_t>(serverId);
  wa->uids = uids;
  wa->blacklistTimes = blacklistTimes;
  wa->numUids = numUids > 0 ? numUids : 0;
  wa->reinitBlacklist = reinitBlacklist;
  g_Dispatch.ExecuteAt(GlobalDispatch::GetRPCQid(serverId), BlacklistAndCloseCB, wa, 0, 0,
                       &wa->globalWA);
  return 0;
}

int RpcBinding::BlacklistUsersAndCloseConnections(uint32_t* uids, uint64_t* blacklistTimes,
                                                  int numUids, bool reinitBlacklist, int serverId) {
  if (!ValidServer(serverId)) return EINVAL;
  BlacklistWA* wa = CopyOf(uids, blacklistTimes, numUids);
  return BlacklistUsersAndCloseConnections(wa->uids, wa->blacklistTimes, wa->numUids,
                                           reinitBlacklist, BlacklistAndCloseConnCB, wa, wa,
                                           serverId);
}

int RpcBinding::RemoveFromBlacklist(uint32_t* uids, int numUids, int serverId) {
  if (!ValidServer(serverId)) return EINVAL;
  BlacklistWA* wa = CopyOf(uids, nullptr, numUids);
  wa->serverId = static_cast<uint32_t>(serverId);
  g_Dispatch.ExecuteAt(GlobalDispatch::GetRPCQid(serverId), RemoveFromBlacklistUsers, wa, 0, 0,
                       &wa->globalWA);
  return 0;
}

void RpcBinding::CloseBlacklistedConnections(int iid, int serverId) {
  RpcBindingInstance* r = GetBindingInstance(iid, serverId);
  for (Connection* head : r->allConnections_) {
    Connection* next = nullptr;
    for (Connection* c = head; c != nullptr; c = next) {
      // Closing unlinks c.
      next = c->hnext_;
      RpcBinding* b = c->binding_;
      if (b->ticketObtained_ == nullptr ||
          !UserBlacklist::IsTicketBlacklisted(*b->ticketObtained_)) {
        continue;
      }
      if (RpcTraceLevel(iid, serverId) > 1) {
        uint32_t ip = b->LowestPeerIp();
        RpcLog(
            "Closing connection to %d.%d.%d.%d:%d for uid %u because the ticket is blacklisted\n",
            IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_,
            b->ticketObtained_->usercreds().uid());
      }
      c->CloseConnection(ECONNABORTED, false);
    }
  }
}

}  // namespace tyrn::fs
