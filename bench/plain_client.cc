#include "bench/plain_client.h"

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/security/cluster_options.h"

namespace tyrn::bench {

fs::FenClient* OpenPlainClient(const char* name, uint64_t locationServer,
                               fs::FenClientInitParams* params, int* err) {
  fs::SetClusterConfParsingDone();
  return fs::FenClient::GetClient(nullptr, name, &locationServer, 1, 0, 0, 0, nullptr, nullptr,
                                  false, params, err);
}

}  // namespace tyrn::bench
