#include <cinttypes>

#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {

namespace {

constexpr const char kUnknownName[] = "?";

int PrintFCText(char* buf, size_t remaining, uint64_t id) {
  return snprintf(buf, remaining, "Thread: %" PRId64 " ", static_cast<int64_t>(id));
}

int PrintNFSText(char* buf, size_t remaining, uint64_t id) {
  return snprintf(buf, remaining, "%d.%d.%d.%d[%#" PRIx64 "] ", static_cast<int>(id >> 56 & 0xFF),
                  static_cast<int>(id >> 48 & 0xFF), static_cast<int>(id >> 40 & 0xFF),
                  static_cast<int>(id >> 32 & 0xFF), id & 0xFFFFFFFFu);
}

constexpr uint64_t kTFSTagMask = uint64_t{3} << 62;
constexpr uint64_t kTFSTag = uint64_t{1} << 62;

int PrintTFSText(char* buf, size_t remaining, uint64_t id) {
  if ((id & kTFSTagMask) != kTFSTag) {
    if (remaining > 0) buf[0] = '\0';
    return 0;
  }
  return snprintf(buf, remaining, "%u.%u.%u.%u:%u ", static_cast<unsigned>(id >> 24 & 0xFF),
                  static_cast<unsigned>(id >> 16 & 0xFF), static_cast<unsigned>(id >> 8 & 0xFF),
                  static_cast<unsigned>(id & 0xFF), static_cast<unsigned>(id >> 32 & 0xFFFF));
}

// Formats into a line-sized local buffer, then writes it to the stream.
int ToStream(FILE* out, uint64_t id, int (*print)(char*, size_t, uint64_t)) {
  char text[64];
  int n = print(text, sizeof text, id);
  if (n <= 0) return n;
  return fputs(text, out) < 0 ? -1 : n;
}

constexpr uint8_t I = TraceLevel::Info;
constexpr uint8_t E = TraceLevel::Err;

constexpr PrintIdFn kFS = TFSPrintID;
constexpr PrintIdFn kNFS = NFSPrintID;
constexpr PrintIdFn kFC = FCPrintID;
constexpr PrintIdBufFn kFSBuf = TFSPrintID;
constexpr PrintIdBufFn kNFSBuf = NFSPrintID;
constexpr PrintIdBufFn kFCBuf = FCPrintID;

#define FS_ROW(name, level) \
  { name, level, kFS, kFSBuf }
#define FC_ROW(name, level) \
  { name, level, kFC, kFCBuf }

}  // namespace

int FCPrintID(FILE* out, uint64_t id) { return ToStream(out, id, PrintFCText); }
int FCPrintID(char* buf, size_t remaining, uint64_t id) { return PrintFCText(buf, remaining, id); }
int NFSPrintID(FILE* out, uint64_t id) { return ToStream(out, id, PrintNFSText); }
int NFSPrintID(char* buf, size_t remaining, uint64_t id) {
  return PrintNFSText(buf, remaining, id);
}
int TFSPrintID(FILE* out, uint64_t id) { return ToStream(out, id, PrintTFSText); }
int TFSPrintID(char* buf, size_t remaining, uint64_t id) {
  return PrintTFSText(buf, remaining, id);
}

const char* const LevelInfo[TraceLevel::Total] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};

const moduleInfo ModuleInfo[Module::Total] = {
    FS_ROW("Global", I),
    FS_ROW("RPC", E),
    FS_ROW("MessageQueue", E),
    FS_ROW("CacheMgr", I),
    FS_ROW("IOMgr", I),
    FS_ROW("Transaction", E),
    FS_ROW("Log", E),
    FS_ROW("Cleaner", I),
    FS_ROW("Allocator", E),
    FS_ROW("BTreeMgr", E),
    FS_ROW("BTree", E),
    FS_ROW("BTreeDelete", E),
    FS_ROW("BTreeOwnership", I),
    FS_ROW("FenServerFile", E),
    FS_ROW("FenServerDir", I),
    FS_ROW("Container", I),
    FS_ROW("Snapshot", I),
    FS_ROW("Util", E),
    FS_ROW("Replication", I),
    FS_ROW("PunchHole", E),
    FS_ROW("KvStore", I),
    FS_ROW("Truncate", E),
    FS_ROW("Orphanage", I),
    FS_ROW("FileServer", I),
    FS_ROW("Heartbeat", E),
    FS_ROW("Defer", E),
    FS_ROW("ServerCommand", I),
    FS_ROW("Write", E),
    FS_ROW("DB", I),
    FS_ROW("DBRpc", I),
    FS_ROW("HighLatency", I),
    FS_ROW("DBLocks", E),
    FS_ROW("DBMemIndex", E),
    FS_ROW("DBPermission", I),
    FS_ROW("DBRepl", I),
    FC_ROW("AceCache", E),
    FS_ROW("Vardel", I),
    FS_ROW("VardelLG", I),
    FS_ROW("LogStream", I),
    FS_ROW("FileAccess", I),
    FS_ROW("FSProfile", I),
    {"NFSD", I, kNFS, kNFSBuf},
    FC_ROW("Cidcache", E),
    FC_ROW("Client", E),
    FC_ROW("Fidcache", E),
    FC_ROW("Fidmap", E),
    FC_ROW("Inode", E),
    FC_ROW("JniCommon", E),
    FC_ROW("Shmem", E),
    FC_ROW("Table", E),
    FC_ROW("FSCommon", E),
    FC_ROW("LibHdfsApi", E),
    FC_ROW("LibHdfsApiSupport", E),
    FC_ROW("LibHdfsFCClusterConf", E),
    FS_ROW("FSCK", I),
    FS_ROW("FsckInf", I),
    FC_ROW("Nodvik", E),
    FC_ROW("Tabletcache", E),
    FC_ROW("Replicator", I),
    FC_ROW("BulkLoadClient", I),
    FC_ROW("ApiCommon", E),
    FC_ROW("LibHbaseApi", E),
    FC_ROW("JniGateway", I),
    FC_ROW("ReadAhead", E),
    FC_ROW("StreamsClient", E),
    FC_ROW("StreamsProducer", E),
    FC_ROW("StreamsListener", E),
    FC_ROW("FuseAPI", E),
    FC_ROW("UidCache", E),
    FC_ROW("Fuse", E),
    FC_ROW("Audit", I),
    FC_ROW("Fusell", E),
    FC_ROW("FuseOps", E),
    FC_ROW("FuseMonitor", I),
    FC_ROW("FuseIno", E),
    FC_ROW("ClntProfileRpc", I),
    FC_ROW("VcdidMapMgr", I),
    FC_ROW("ZORTGateway", I),
};

const char* LevelName(unsigned level) {
  return level < TraceLevel::Total ? LevelInfo[level] : kUnknownName;
}

const char* ModuleName(unsigned module) {
  return module < Module::Total ? ModuleInfo[module].name : kUnknownName;
}

}  // namespace tyrn::fs
