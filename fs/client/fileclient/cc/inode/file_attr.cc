#include "fs/client/fileclient/cc/inode/file_attr.h"

#include <algorithm>
#include <cstring>

#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC);

namespace tyrn::fs {

namespace {

char* DupString(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = new char[n];
  memcpy(d, s, n);
  return d;
}

}  // namespace

FenClntFileAttr::FenClntFileAttr(const FenClntFileAttr& other) { *this = other; }

FenClntFileAttr& FenClntFileAttr::operator=(const FenClntFileAttr& other) {
  if (this == &other) return *this;
  FreeVolAttr();
  nlink = other.nlink;
  mask = other.mask;
  replication = other.replication;
  chunkSize = other.chunkSize;
  mode = other.mode;
  keytype = other.keytype;
  uid = other.uid;
  gid = other.gid;
  ctime = other.ctime;
  mtime = other.mtime;
  atime = other.atime;
  fileSize = other.fileSize;
  size_t n = strnlen(other.name, kMaxNameLen);
  memcpy(name, other.name, n);
  name[n] = '\0';
  if (other.volAttr != nullptr) {
    volAttr = new FenClntVolAttr(*other.volAttr);
    volAttr->volName = DupString(other.volAttr->volName);
    volAttr->fattr = this;
  }
  fileType = other.fileType;
  filesubType = other.filesubType;
  fid = other.fid;
  parentFid = other.parentFid;
  canCompress = other.canCompress;
  hasAce = other.hasAce;
  compressorType = other.compressorType;
  valid = other.valid;
  nblocks = other.nblocks;
  wireSecurityEnabled = other.wireSecurityEnabled;
  major = other.major;
  minor = other.minor;
  offset = other.offset;
  audit = other.audit;
  return *this;
}

FenClntFileAttr::~FenClntFileAttr() { FreeVolAttr(); }

void FenClntFileAttr::FreeVolAttr() {
  // A volume attribute attached by someone else is theirs to free.
  if (volAttr == nullptr || volAttr->fattr != this) return;
  delete[] volAttr->volName;
  delete volAttr;
  volAttr = nullptr;
}

uint64_t MillisFromFileTime(const FileTimeMsg& t) {
  return uint64_t{t.sec()} * 1000 + t.husec() / 10;
}

void FileTimeFromMillis(uint64_t ms, FileTimeMsg* t) {
  if (ms / 1000 > kMaxFileTimeSeconds) {
    t->set_sec(static_cast<uint32_t>(kMaxFileTimeSeconds));
    t->set_husec(0);
    return;
  }
  t->set_sec(static_cast<uint32_t>(ms / 1000));
  t->set_husec(static_cast<uint32_t>(ms % 1000 * 10));
}

uint64_t MillisFromSeconds(int64_t seconds) {
  if (seconds < 0) return 0;
  return std::min(static_cast<uint64_t>(seconds), kMaxFileTimeSeconds) * 1000;
}

namespace {

using ull = unsigned long long;

uint64_t TracedMillis(const char* name, const FileTimeMsg& t) {
  TRACE(Client, Debug, "%s from server = %llu %llu", name, static_cast<ull>(t.sec()),
        static_cast<ull>(t.husec()));
  uint64_t ms = MillisFromFileTime(t);
  TRACE(Client, Debug, "%s in millisec =  %llu", name, static_cast<ull>(ms));
  return ms;
}

}  // namespace

void GetAttrFromMsg(const AttrMsg& msg, FenClntFileAttr* fattr) {
  if (msg.has_type()) fattr->fileType = msg.type();
  if (msg.has_subtype()) fattr->filesubType = msg.subtype();
  if (msg.has_parent()) fattr->parentFid = msg.parent();
  if (msg.has_mode()) {
    fattr->mode = static_cast<int>(msg.mode());
    TRACE(Client, Debug, "mode = %llu", static_cast<ull>(msg.mode()));
  }
  if (msg.has_uid()) {
    fattr->uid = static_cast<int>(msg.uid());
    TRACE(Client, Debug, "uid = %llu", static_cast<ull>(msg.uid()));
  }
  if (msg.has_gid()) {
    fattr->gid = static_cast<int>(msg.gid());
    TRACE(Client, Debug, "gid = %llu", static_cast<ull>(msg.gid()));
  }
  if (msg.has_size()) {
    fattr->fileSize = msg.size();
    TRACE(Client, Debug, "fileSize = %llu", static_cast<ull>(msg.size()));
  }
  if (msg.has_keytype()) fattr->keytype = msg.keytype();
  if (msg.has_hasace()) fattr->hasAce = msg.hasace();
  if (msg.has_cancompress()) fattr->canCompress = msg.cancompress();
  if (msg.has_compressortype()) fattr->compressorType = static_cast<uint8_t>(msg.compressortype());
  if (msg.has_wiresecurityenabled()) fattr->wireSecurityEnabled = msg.wiresecurityenabled();
  if (msg.has_chunksize()) {
    fattr->chunkSize = msg.chunksize();
    TRACE(Client, Debug, "chunkSize = %llu", static_cast<ull>(msg.chunksize()));
  }
  if (msg.has_numreplicas()) {
    fattr->replication = msg.numreplicas();
    TRACE(Client, Debug, "replication = %lld", static_cast<long long>(msg.numreplicas()));
  }
  if (msg.has_nblocks()) {
    fattr->nblocks = msg.nblocks();
    TRACE(Client, Debug, "nblocks = %llu", static_cast<ull>(msg.nblocks()));
  }
  if (msg.has_ctime()) fattr->ctime = TracedMillis("ctime", msg.ctime());
  if (msg.has_mtime()) fattr->mtime = TracedMillis("mtime", msg.mtime());
  if (msg.has_atime()) fattr->atime = TracedMillis("atime", msg.atime());
  if (msg.has_audit()) fattr->audit = msg.audit();
  if (msg.has_devmajor()) {
    fattr->major = static_cast<unsigned int>(msg.devmajor());
    TRACE(Client, Debug, "major number - %d", static_cast<int>(msg.devmajor()));
  }
  if (msg.has_devminor()) {
    fattr->minor = static_cast<unsigned int>(msg.devminor());
    TRACE(Client, Debug, "minor number - %d", static_cast<int>(msg.devminor()));
  }
  if (msg.has_nlink()) {
    fattr->nlink = static_cast<int>(msg.nlink());
    TRACE(Client, Debug, "nlink - %d", static_cast<int>(msg.nlink()));
  }
  fattr->valid = 1;
}

}  // namespace tyrn::fs
