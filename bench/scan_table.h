// The table that the scan benchmark reads: kScanTableBytes of rows of about
// 1 KiB (a 16-byte key and one cell of one version in family "f"), in
// kScanTablets tablets, stored directly in a stand-in cluster's table store
// as puts would leave them.
#pragma once

#include <cstdint>
#include <optional>

#include "fs/proto/common.pb.h"

namespace tyrn::fs::standin {
class Cluster;
}

namespace tyrn::bench {

inline constexpr uint64_t kScanTableBytes = 128u << 20;
inline constexpr int kScanTablets = 8;
inline constexpr uint64_t kScanRowBytes = 1024;

// Makes "/scan" in `cluster` and fills it; nothing when it cannot.
std::optional<fs::FidMsg> MakeScanTable(fs::standin::Cluster* cluster);

}  // namespace tyrn::bench
