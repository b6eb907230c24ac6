// How a key-value scan pages on: the reply's cookie is the next batch's
// start key.
#pragma once

#include "fs/client/fileclient/cc/admin/paging.h"
#include "fs/proto/fileserver_kvstore.pb.h"

namespace tyrn::fs {

// The reply status of a batch that the server cut short for its reply
// space; its pairs and cookie are good.
inline constexpr int kKvBatchFull = 28;

// Whether the reply's cookie starts the next batch elsewhere than `req`
// started this one. An empty cookie is the first key, as an absent start
// key is.
inline bool CookieMoves(const KvstoreScanRequest& req, const KvstoreScanResponse& resp) {
  return CookieMoved(req.has_startkey() ? &req.startkey() : nullptr,
                     resp.has_cookie() ? &resp.cookie() : nullptr);
}

}  // namespace tyrn::fs
