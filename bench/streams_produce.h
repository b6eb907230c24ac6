// The producer benchmarks' other processes: stream servers, the driven
// producer client and the memory children.
#pragma once

namespace tyrn::bench {

// Runs one of them when argv asks for it (then the process ends); false
// for any other invocation.
bool MaybeRunStreamsProduce(int argc, char** argv);

}  // namespace tyrn::bench
