// Feeds bytes to the RPC server's reception as what arrives on a plain
// connection.
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "fuzz/frame_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  tyrn::fs::fuzz::Receiver::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs::fuzz;
  FrameMaker maker(data, size);
  Receiver::Get().Deliver(maker.Make(false, nullptr, {}, {}));
  return 0;
}
