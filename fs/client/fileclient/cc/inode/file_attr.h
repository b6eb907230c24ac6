// The client's record of one file's attributes: what file servers send in an
// AttrMsg, in the client's units (times in milliseconds since the epoch),
// plus the entry name, the volume a volume link leads to, the change bits of
// a set-attributes call and a listing position. A plain value with one owned
// pointer; every front end converts it into its own file-status form.
#pragma once

#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

struct FenClntFileAttr;

// What a path that ends at a volume link leads to.
struct FenClntVolAttr {
  char* volName = nullptr;  // owned
  VolLinkAttributeType volLinkAttrType = VolLinkAttrTypeDefault;
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
  // The record that owns this object; only that record frees it.
  FenClntFileAttr* fattr = nullptr;
};

// Change bits of `FenClntFileAttr::mask`, as a set-attributes call applies
// them.
enum BitMask : int {
  UserBit = 0x1,
  GroupBit = 0x2,
  MtimeBit = 0x4,
  AtimeBit = 0x8,
  ModeBit = 0x10,
  ReplBit = 0x20,  // carries no field of its own
  CompressBit = 0x40,
  ChunkSizeBit = 0x80,
  TruncateBit = 0x100,  // the server also moves mtime and ctime
  CompressorTypeBit = 0x200,
  ServerMtimeBit = 0x400,  // when MtimeBit is clear
  ServerCtimeBit = 0x800,
  WireSecureBit = 0x1000,
  AuditBit = 0x2000,
};

struct FenClntFileAttr {
  // Entry names keep at most this many bytes.
  static constexpr int kMaxNameLen = 254;

  FenClntFileAttr() = default;
  FenClntFileAttr(const FenClntFileAttr& other);
  // Copies every field; frees an owned volAttr first and duplicates the
  // source's, which the destination then owns. Self-assignment keeps all.
  FenClntFileAttr& operator=(const FenClntFileAttr& other);
  ~FenClntFileAttr();

  // Frees the volume attributes when this record owns them.
  void FreeVolAttr();

  int nlink = 0;
  int mask = 0;
  int replication = 0;
  uint64_t chunkSize = 0;
  int mode = 0;
  int keytype = 0;
  int uid = 0;
  int gid = 0;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
  uint64_t atime = 0;
  uint64_t fileSize = 0;
  char name[256] = {};
  FenClntVolAttr* volAttr = nullptr;
  FileType fileType = static_cast<FileType>(0);
  FileSubType filesubType = static_cast<FileSubType>(0);
  FidMsg fid;
  FidMsg parentFid;
  bool canCompress = true;
  bool hasAce = false;
  uint8_t compressorType = 0;
  uint8_t valid = 0;  // 1 once filled from a server reply
  uint64_t nblocks = 0;
  bool wireSecurityEnabled = false;
  unsigned int major = 0;
  unsigned int minor = 0;
  uint64_t offset = 0;  // position of the entry in its directory listing
  bool audit = false;
};

// Copies the fields that `msg` carries into `fattr` and sets `valid`; absent
// fields, the mask, name, volume attributes, fid and offset are left alone.
void GetAttrFromMsg(const AttrMsg& msg, FenClntFileAttr* fattr);

// The latest time the wire holds: its seconds are 32 unsigned bits.
inline constexpr uint64_t kMaxFileTimeSeconds = 4294967295;

// Milliseconds from a wire time and back. A time past the wire's range is
// sent as its last second, never wrapped.
uint64_t MillisFromFileTime(const FileTimeMsg& t);
void FileTimeFromMillis(uint64_t ms, FileTimeMsg* t);
// Milliseconds of a caller's time in seconds, held to the wire's range:
// times before 1970 become 0.
uint64_t MillisFromSeconds(int64_t seconds);

}  // namespace tyrn::fs
