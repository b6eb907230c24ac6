// Fetching the key and a ticket of a secure cluster's servers from its
// container-location servers, for a process that has neither.
#pragma once

namespace tyrn::fs {

class RpcBinding;

class SecurityHelper {
 public:
  // On a secure cluster for which neither the servers' key nor a ServerKey
  // ticket (the user's) is installed, asks each binding in turn for the
  // server key (procedure 190), then the server ticket (192), and installs
  // both once both arrived from one server: the key as the ServerKey key,
  // the ticket as the cluster's ServerKey ticket unless one was stored
  // meanwhile. Nothing on a cluster that is not secure, nor for a client
  // holding its user's ticket. Blocks; any thread without a dispatcher
  // queue. 0, or the last server's error.
  static int PopulateTyrnServerKeyAwait(RpcBinding** bindings, int count, const char* clusterName);
};

}  // namespace tyrn::fs
