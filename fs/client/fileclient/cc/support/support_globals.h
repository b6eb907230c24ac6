// The process state of the C front ends: the start-up parameter record that
// the option readers and setters fill before the first start, the settings
// that only these front ends keep, and the clusters-file parser. Every value
// lives until the process ends; none is ever freed, so exit stays quiet.
//
// Options are written before the first connection (by the host program's
// setters, or by the start itself under clientInitMutex) and read afterwards
// by any thread; the words that threads read later are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fs/common/cluster/client_init_params.h"
#include "fs/common/mutex.h"

struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class FCClusterConfParser;
class TyrnTableMappingRules;

// The start-up parameters handed to the process start.
extern FenClientInitParams* const clientInitParams;

// The process clusters-file parser; null until the first start makes it.
extern std::atomic<FCClusterConfParser*> ccp;
Mutex& ccpInitMutex();
// Serialises the making of clients and their caching in a clusters entry.
Mutex& fenClientCreateMutex();

extern std::atomic<int> staleClientCleanInt;      // seconds; 0: no cleaner
extern std::atomic<int> g_staleClientCleanupInt;  // what the running cleaner sleeps
extern std::atomic<bool> g_skipCoreSiteXml;
extern std::atomic<int> g_dbPutBufferMaxMemMb;
extern std::atomic<int> hdfsNumWriterThreads;
extern std::atomic<bool> disableNameCache;
extern std::atomic<bool> hbaseAvailable;
extern std::atomic<bool> useTyrnTableMappingRules;
extern std::atomic<TyrnTableMappingRules*> tableMappingRules;
extern std::atomic<uint64_t> chunkSize;  // bytes; 0 unless the site options name one
extern std::atomic<bool> chunkSizePresentInConf;
extern std::atomic<int> globalUmask;  // 022 at load
extern std::atomic<bool> umaskPresentInConf;

// The key=value file of the table front ends, under the installation
// directory.
inline constexpr char dbClientConf[] = "conf/dbclient.conf";

}  // namespace tyrn::fs
