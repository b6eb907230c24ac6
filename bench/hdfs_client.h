// The process in which the C API benchmarks run their side.
#pragma once

namespace tyrn::bench {

// Runs the C API's side of hdfs_read and hdfs_write in this process when
// argv asks for it; false otherwise.
bool MaybeServeHdfsClient(int argc, char** argv);

}  // namespace tyrn::bench
