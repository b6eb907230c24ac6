// The file benchmarks' clients of a plain stand-in cluster, opened as a
// front end's start opens one.
#pragma once

#include <cstdint>

namespace tyrn::fs {
class FenClient;
struct FenClientInitParams;
}  // namespace tyrn::fs

namespace tyrn::bench {

// A new client of the cluster `name` whose location server is the packed
// address `locationServer`, with the process settings `params` (may be
// null; the first client of the process takes them, and they are read for
// good). The cluster options are made final first, as the C start does once
// it has read the clusters file and a Java host does once it has handed its
// options over, so the client finds the defaults of a plain cluster. Null on
// failure, with the code in `err`.
fs::FenClient* OpenPlainClient(const char* name, uint64_t locationServer,
                               fs::FenClientInitParams* params, int* err);

}  // namespace tyrn::bench
