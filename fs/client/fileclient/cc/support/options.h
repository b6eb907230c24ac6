// The process options of the C front ends: the site options file, the
// table front ends' key=value file, and the setters a host program calls.
// All of them change the process record clientInitParams and the settings
// of support_globals.h; the process start reads them once, so they take
// effect only when set before the first start.
#pragma once

#include "fs/client/fileclient/cc/support/support_globals.h"

namespace tyrn::fs {

class GTrace;

// Reads the site options file under the installation directory. A missing
// or unreadable file reads as empty. 0; the result of the last working
// directory option; and in every case the writer-thread count is settled.
int parseOptions();
// Reads conf/dbclient.conf: 0, or -1 (with a line on standard error) when
// it cannot be opened.
int getDbClientConf();
// Options of a host program, before the first connection. Zero numbers and
// null pointers leave a setting as it is; `gt` becomes the process trace
// object when there is none yet.
void SetDBClientOptions(JNIEnv* env, GTrace* gt, int numThreads, int dbPutBufferMaxMemMb,
                        int rpcTimeout, const bool* doHardMount, const bool* skipCoreSiteXml);
// The previous count, or -1 with errno EINVAL for a count below 1.
int setWriterThreads(int threads);
void setJNIEnv(JNIEnv* jniEnv);

}  // namespace tyrn::fs
