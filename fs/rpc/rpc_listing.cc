// Listing the engine's connections and taking a peer address out of
// service, for the administration program.
#include "fs/proto/rpcadminserver.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"

namespace tyrn::fs {

namespace {

void ListingStep(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  RpcBindingInstance* r = GetBindingInstance(wa->iid_, static_cast<int>(wa->serverId_));
  {
    MutexLock l(&r->wkBindingMtx);
    r->ListWKConnections(wa);
    r->ListAllAnonConnections(wa);
  }
  RpcBinding::CallAllCBs(wa, 0);
}

void RemovalStep(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  RpcBindingInstance* r = GetBindingInstance(wa->iid_, static_cast<int>(wa->serverId_));
  int wk;
  int all;
  {
    MutexLock l(&r->wkBindingMtx);
    wk = r->RemoveFromWKConnections(wa->hostIp);
    all = r->RemoveFromAllConnections(wa->hostIp);
  }
  RpcBinding::CallAllCBs(wa, all == 0 ? 0 : wk);
}

void Post(RpcWorkArea* wa, CallbackFunc cb, void* arg, int serverId, CallbackFunc step) {
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->iid_ = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
  wa->serverId_ = static_cast<uint32_t>(serverId);
  wa->wasRemembered_ = false;
  g_Dispatch.SaveCpuQidAndExecuteAt(GlobalDispatch::GetRPCQid(serverId), &wa->srcCpuQid_, step, wa,
                                    0, 0, &wa->globalWA);
}

template <class Link>
int RemoveMatching(RpcBinding::Connection** table, uint32_t host, Link link) {
  int result = ENOENT;
  for (int i = 0; i < RpcBinding::BindingTabSize; i++) {
    RpcBinding::Connection* c = table[i];
    while (c != nullptr) {
      RpcBinding::Connection* next = link(c);
      if (c->ip_ == host) {
        c->CloseConnection(ECONNREFUSED, true);
        c->connectState_ = RpcBinding::BlackList;
        result = 0;
      }
      c = next;
    }
  }
  return result;
}

}  // namespace

void RpcBinding::Connection::Write2Protobuf(QueryBindingsResponse* resp) {
  RpcConnectionInfo* info = resp->add_connections();
  info->set_binding(reinterpret_cast<uint64_t>(binding_));
  info->set_ip(static_cast<int32_t>(ip_));
  info->set_port(binding_->port_);
  info->set_sock(sock_);
  info->set_state(connectState_);
  info->set_wkconnection(wellKnownConnection_);
  info->set_anon(binding_->anon_.load());
  info->set_onc(binding_->isONC_);
  info->set_writenotifyenabled(writeNotifyEnabled_);
  info->set_readnotifydisabled(readNotifyDisabled_);
  info->set_vmspliceenabled(doVmSplice_);
}

void RpcBinding::Write2Protobuf(QueryBindingsResponse* resp) {
  for (int i = 0; i < numIps(); i++) peer_[i].Write2Protobuf(resp);
}

void RpcBindingInstance::ListWKConnections(RpcWorkArea* wa) {
  for (RpcBinding::Connection* head : wellKnownConnections_) {
    for (RpcBinding::Connection* c = head; c != nullptr; c = c->wkNext_) {
      if (wa->hostIp == 0) {
        c->Write2Protobuf(wa->queryBindingsMsg);
      } else if (wa->hostIp == c->ip_) {
        c->binding_->Write2Protobuf(wa->queryBindingsMsg);
      }
    }
  }
}

void RpcBindingInstance::ListAllAnonConnections(RpcWorkArea* wa) {
  for (RpcBinding::Connection* head : allConnections_) {
    for (RpcBinding::Connection* c = head; c != nullptr; c = c->hnext_) {
      if (!c->binding_->anon_.load() && c->wellKnownConnection_) continue;
      if (wa->hostIp == 0) {
        c->Write2Protobuf(wa->queryBindingsMsg);
      } else if (wa->hostIp == c->ip_) {
        c->binding_->Write2Protobuf(wa->queryBindingsMsg);
      }
    }
  }
}

int RpcBindingInstance::RemoveFromWKConnections(uint32_t host) {
  return RemoveMatching(wellKnownConnections_, host,
                        [](RpcBinding::Connection* c) { return c->wkNext_; });
}

int RpcBindingInstance::RemoveFromAllConnections(uint32_t host) {
  return RemoveMatching(allConnections_, host, [](RpcBinding::Connection* c) { return c->hnext_; });
}

void RpcBinding::QueryBindings(QueryBindingsResponse* resp, uint32_t host, CallbackFunc cb,
                               void* arg, RpcWorkArea* wa, int serverId) {
  wa->queryBindingsMsg = resp;
  wa->hostIp = host;
  Post(wa, cb, arg, serverId, ListingStep);
}

void RpcBinding::RemoveConnFromBinding(uint32_t host, CallbackFunc cb, void* arg, RpcWorkArea* wa,
                                       int serverId) {
  wa->hostIp = host;
  Post(wa, cb, arg, serverId, RemovalStep);
}

}  // namespace tyrn::fs
