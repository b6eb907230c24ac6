// How a producer picks the partition of a record that names none: by its
// key's hash, or, without a key, round-robin in runs of 64 records. The
// positions are what the stream's other producers compute, so the hash
// must not change: it is MurmurHash2 except that every right shift
// propagates the sign of a signed 32-bit value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

// Records a round-robin position takes before the next one does.
inline constexpr int64_t kStickyRun = 64;

int32_t VardelKeyHash(const uint8_t* key, size_t len);

// The partition position of a keyed record among `numFeeds` (above 0).
int KeyPosition(const uint8_t* key, size_t len, int numFeeds);

// The round-robin position of counter value `c` among `numFeeds` (above 0).
int StickyPosition(int64_t c, int numFeeds);

}  // namespace tyrn::fs
