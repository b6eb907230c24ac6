// The small numbers a trace entry carries: its level, its module and its
// output mode, with the tables that name them and the printers of an entry's
// 64-bit identifier. The tables are compiled in and never change; a module's
// current level lives in GTrace::traceLevel, which starts from the defaults
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tyrn::fs {

// An entry is recorded when its level is at most its module's level.
namespace TraceLevel {
enum Id : uint8_t { Fatal = 0, Err = 1, Warn = 2, Info = 3, Debug = 4, Total = 5 };
}  // namespace TraceLevel

namespace Module {
enum Id : uint8_t {
  Global,
  RPC,
  MQ,
  CM,
  IO,
  Trans,
  Log,
  Cleaner,
  Alloc,
  BTM,
  BT,
  BTDEL,
  BTOWN,
  FEFILE,
  FEDIR,
  Container,
  Snapshot,
  Util,
  Replication,
  PunchHole,
  KvStore,
  Truncate,
  Orphanage,
  FileServer,
  HB,
  Defer,
  ServerCommand,
  FEWRITE,
  DB,
  DBRpc,
  HighLatency,
  DBLocks,
  DBMemIndex,
  DBPermission,
  DBRepl,
  AceCache,
  Vardel,
  VardelLG,
  LogStream,
  FileAccess,
  FSProfile,
  NFSD,
  Cidcache,
  Client,
  Fidcache,
  Fidmap,
  Inode,
  JniCommon,
  Shmem,
  Table,
  FSCommon,
  LibHdfsApi,
  LibHdfsApiSupport,
  LibHdfsFCClusterconf,
  FSCK,
  FSCKINFO,
  Nodvik,
  Tabletcache,
  Replicator,
  BulkLoadClient,
  ApiCommon,
  LibHbaseApi,
  JniGateway,
  ReadAhead,
  StreamsClient,
  StreamsProducer,
  StreamsListener,
  FuseAPI,
  Uidcache,
  Fuse,
  Audit,
  Fusell,
  FuseOps,
  FuseMonitor,
  FuseIno,
  ClntProfileRpc,
  VcdidMapMgr,
  ZORTGateway,
  Total  // 78
};
}  // namespace Module
static_assert(Module::Total == 78);

// How a buffer writes its entries out.
enum GTraceMode : uint8_t {
  DEFAULT = 0,           // kept binary in the buffer, printed by a dump
  CONTINUOUS = 1,        // printed at once as a full line
  CONTINUOUS_SHORT = 2,  // printed at once with a short prefix
};

// Identifier printers. The stream forms return what the stream write
// returns; the buffer forms return the length the text needs, like
// snprintf, and never write more than `remaining` bytes.
using PrintIdFn = int (*)(FILE* out, uint64_t id);
using PrintIdBufFn = int (*)(char* buf, size_t remaining, uint64_t id);

// Client modules: "Thread: %ld ".
int FCPrintID(FILE* out, uint64_t id);
int FCPrintID(char* buf, size_t remaining, uint64_t id);
// NFS module: the four top bytes as an address, then the low 32 bits in hex.
int NFSPrintID(FILE* out, uint64_t id);
int NFSPrintID(char* buf, size_t remaining, uint64_t id);
// File-server modules: an address and port, only for identifiers whose two
// top bits are 01; anything else prints nothing.
int TFSPrintID(FILE* out, uint64_t id);
int TFSPrintID(char* buf, size_t remaining, uint64_t id);

struct moduleInfo {
  const char* name;
  uint8_t defaultLevel;
  PrintIdFn printID;
  PrintIdBufFn printIDBuf;
};

extern const char* const LevelInfo[TraceLevel::Total];
extern const moduleInfo ModuleInfo[Module::Total];

// The printed name of a level or module; "?" for a number outside the table,
// which only a damaged buffer image holds.
const char* LevelName(unsigned level);
const char* ModuleName(unsigned module);

}  // namespace tyrn::fs
