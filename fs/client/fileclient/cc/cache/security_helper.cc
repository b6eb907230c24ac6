#include "fs/client/fileclient/cc/cache/security_helper.h"

#include <cerrno>

#include "fs/client/fileclient/cc/cache/qarn_client.h"
#include "fs/common/error_text.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/qarn.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

// Both from one server, or the error.
int FetchFrom(RpcBinding* b, Key* key, TicketAndKey* ticket) {
  qarn::ServerKeyRequest keyReq;
  qarn::ServerKeyResponse keyResp;
  int err = RpcThr::SendRequest(b, kQarnProgram, qarn::ServerKeyProc, &keyReq, 0, nullptr, &keyResp,
                                0, nullptr);
  if (err == 0) err = ServerStatus(keyResp.status());
  if (err == 0 && keyResp.serverkey().key().size() != static_cast<size_t>(Security::kKeyLen)) {
    TRACE(Cidcache, Err, "ServerKey reply: key of %u bytes, not %d",
          static_cast<unsigned>(keyResp.serverkey().key().size()), Security::kKeyLen);
    err = EINVAL;
  }
  if (err != 0) return err;
  qarn::ServerTicketRequest ticketReq;
  qarn::ServerTicketResponse ticketResp;
  err = RpcThr::SendRequest(b, kQarnProgram, qarn::ServerTicketProc, &ticketReq, 0, nullptr,
                            &ticketResp, 0, nullptr);
  if (err == 0) err = ServerStatus(ticketResp.status());
  if (err == 0 && ticketResp.serverticket().encryptedticket().empty()) {
    TRACE(Cidcache, Err, "ServerTicket reply carries no ticket");
    err = EINVAL;
  }
  if (err != 0) return err;
  *key = keyResp.serverkey();
  *ticket = ticketResp.serverticket();
  return 0;
}

bool HasServerTicket(Security* sec, const char* clusterName) {
  MutexLock l(&security_mtx);
  return sec->ticketAndKeyStore().HasEntry(ServerKey, clusterName);
}

}  // namespace

int SecurityHelper::PopulateTyrnServerKeyAwait(RpcBinding** bindings, int count,
                                               const char* clusterName) {
  if (clusterName == nullptr) return EINVAL;
  Security* sec = Security::GetSecurityInstance();
  if (!sec->clusterOptions().IsSecurityEnabled(clusterName)) return 0;
  Key have;
  if (sec->GetServerKey(ServerKey, &have) == 0) return 0;
  // A user's stored ticket is all that a client needs: an ordinary user
  // may not have the servers' key, and asking for it would only be refused.
  if (HasServerTicket(sec, clusterName)) return 0;
  if (bindings == nullptr || count <= 0) return EINVAL;
  int err = ENOENT;
  for (int i = 0; i < count; i++) {
    if (bindings[i] == nullptr) continue;
    Key key;
    TicketAndKey ticket;
    err = FetchFrom(bindings[i], &key, &ticket);
    if (err != 0) {
      TRACE(Cidcache, Err, "server key and ticket of cluster %s failed %s(%d) at server %d",
            clusterName, STRERROR(err), err, i);
      continue;
    }
    // A ticket stored meanwhile is the user's: keep it.
    if (!HasServerTicket(sec, clusterName))
      err = sec->SetTicketAndKey(ServerKey, clusterName, ticket);
    if (err == 0) err = sec->SetServerKey(ServerKey, key);
    if (err == 0) return 0;
  }
  return err;
}

}  // namespace tyrn::fs
