#include "standin/cluster/fs_serve.h"

#include <algorithm>

namespace tyrn::fs::standin {

int32_t RouteStatus(const FileServer& s, uint32_t cid, bool update) {
  auto c = s.locations->Container(cid);
  if (!c || std::find(c->replicas.begin(), c->replicas.end(), s.index) == c->replicas.end()) {
    return kNotOnNodeStatus;
  }
  if (update && c->master == LocationState::kNoMaster) return kNoMasterStatus;
  if (update && c->master != s.index) return kNotOnNodeStatus;
  return 0;
}

int32_t Identify(const Request& req, bool hasCreds, const CredentialsMsg& creds, Caller* out) {
  if (int32_t s = CheckCallerCreds(req, creds)) return s;
  if (req.secure && (!hasCreds || !creds.has_uid() || !req.mayImpersonate)) {
    *out = CallerOf(*req.ticketCreds);
    return 0;
  }
  if (!hasCreds || !creds.has_uid()) return EINVAL;
  *out = CallerOf(creds);
  return 0;
}

}  // namespace tyrn::fs::standin
