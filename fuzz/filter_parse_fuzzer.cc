// Feeds filter expressions to the parser: any bytes give a message or none,
// and a message built again after its release has the same bytes. Every
// trace of the filter module is recorded and rendered, into /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tyrn::fs;
  auto* gt = new GTrace;  // lives as long as the process, as the process trace does
  if (gt->Initialize(1 << 20, DEFAULT, false, nullptr, GTrace::kMaxLogSizeMiB, 1, 0,
                     GTrace::kDefaultMaxStrLen) != 0) {
    std::abort();
  }
  FILE* sink = fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  gt->GetMyGT()->SetFile(sink, false);
  gt->traceLevel[Module::LibHbaseApi] = TraceLevel::Debug;
  GT = gt;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs;
  if (size > UINT32_MAX) return 0;
  // The parser sees exactly the fuzzer's bytes, with no terminating zero.
  FilterSerializer ser(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  FilterMsg* msg = ser.parseFilter();
  if (msg == nullptr) return 0;
  std::string bytes = msg->SerializeAsString();
  ser.releaseFilterMsg();
  FilterMsg* again = ser.getFilterMsg();
  if (again == nullptr || again->SerializeAsString() != bytes) std::abort();
  return 0;
}
