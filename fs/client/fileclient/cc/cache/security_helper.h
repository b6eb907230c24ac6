// Fetching the key and a ticket of a secure cluster's servers from its
// container-location servers, for a process that has neither.
#pragma once

namespace tyrn::fs {

class RpcBinding;

class SecurityHelper {
 public:
  // On a secure cluster whose servers' key is not yet installed, asks each
  // binding in turn for the server key (procedure 190), then the server
  // ticket (192), and installs both once both arrived from one server: the
  // key as the ServerKey key, the ticket as the cluster's ServerKey ticket
  // unless one (the user's) is already stored. Nothing on a cluster that is
  // not secure. Blocks; any thread without a dispatcher queue. 0, or the
  // last server's error.
  static int PopulateTyrnServerKeyAwait(RpcBinding** bindings, int count, const char* clusterName);
};

}  // namespace tyrn::fs
