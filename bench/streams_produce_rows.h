// The baseline of the producer throughput benchmarks: message rows encoded
// once, as a producer's flush encodes them, in puts of as many rows as a
// flush carries, sent with DBPutRPC, one put in flight per partition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tyrn::fs {
class VardelProducer;
}

namespace tyrn::bench {

inline constexpr size_t kStreamKeyBytes = 16;

class EncodedPuts {
 public:
  virtual ~EncodedPuts() = default;
  // Sends puts carrying about `messages` messages over the partitions at
  // once; the messages the puts carried, every row answered without error.
  virtual uint64_t Send(uint64_t messages) = 0;
};

// One put for each partition of `topic` of `stream`, which the producer has
// written to: rows of a full batch of messages, each `value` with the next
// of `keys` (none when `keys` is empty). Stops the program on failure.
std::unique_ptr<EncodedPuts> EncodePuts(fs::VardelProducer* producer, const std::string& stream,
                                        const std::string& topic,
                                        const std::vector<std::string>& keys,
                                        const std::string& value);

}  // namespace tyrn::bench
