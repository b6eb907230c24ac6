// The trace level of the client: one level name sets every module of the
// client side at once and makes the trace write each entry as it is made.
// Called at process start with the start-up parameter allTrace, by the
// Java client-opening native and by the clusters-file reader. No lock: the
// levels are word-sized stores that every thread reads.
#pragma once

namespace tyrn::fs {

// `trace` is "DEFAULT" or a level name ("FATAL", "ERROR", "WARN", "INFO",
// "DEBUG"), in any case. A level name sets the client modules to it;
// "DEFAULT" puts each back to its default level. Either switches the
// process trace buffers to CONTINUOUS output. Null, an unknown name or no
// process trace object change nothing.
void SetTracing(const char* trace);

}  // namespace tyrn::fs
