// The buffered write entry of the client and what stands around it: one
// block's compression, the check of a built request's checksums, the
// flushes and the close of an inode.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/common/compress/compressor.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver_io.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint64_t kPrimaryBytes = 65536;
constexpr int kSetIdBits = 06000;
constexpr int kMaxCompressVecs = 3;
constexpr uint64_t kBlockSize = 8192;

// The length of the piece that starts at `o` with `r` bytes left, and its
// offset within its fid.
uint64_t PieceLength(uint64_t o, uint64_t r, uint64_t chunkSize, uint64_t* offInFid) {
  if (chunkSize == 0) {
    *offInFid = o;
    return r;
  }
  if (o < kPrimaryBytes) {
    *offInFid = o;
    return std::min(r, kPrimaryBytes - o);
  }
  uint64_t m = o % chunkSize;
  *offInFid = m;
  return m + r <= chunkSize ? r : chunkSize - m;
}

}  // namespace

int FenClient::WriteBuffered(Inode* inode, uint64_t startOff, int length, int numIov, iovec* iov,
                             bool useInCompressType, bool canCompress, uint8_t compressorType,
                             bool markCompressFailed, bool flushInline) {
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  TRACE(Client, Debug, " -- Enter WriteBuffered -- %s, start off %lu, len %d", attrs.name,
        static_cast<unsigned long>(startOff), length);
  if (attrs.mode & kSetIdBits) {
    FenClntFileAttr clear;
    clear.mode = attrs.mode & ~kSetIdBits;
    clear.mask = ModeBit | ServerMtimeBit | ServerCtimeBit;
    SetAttr(inode->primaryFid(), &clear, true, nullptr, false);
  }
  inode->set_client(this);
  if (idleFlusherList_) idleFlusherList_->set_client(this);

  int total = 0;
  const uint64_t end = startOff + static_cast<uint64_t>(std::max(length, 0));
  int iovIdx = 0;
  while (startOff < end) {
    uint64_t b = 0;
    const uint64_t n = PieceLength(startOff, end - startOff, attrs.chunkSize, &b);
    FidMsg fid;
    if (int err = fidmap_.GetFidForOffset(this, inode, startOff, true, &fid, nullptr, nullptr)) {
      inode->FlushBuffers(this, 0, true);
      return -std::abs(err);
    }
    uint64_t left = n;
    while (left != 0) {
      uint64_t consumed = 0;
      int rc = inode->AddClustersToBuffer(this, startOff, fid, numIov - iovIdx, iov + iovIdx, b,
                                          &consumed, left, useInCompressType, canCompress,
                                          compressorType, markCompressFailed, flushInline);
      if (rc != 0) {
        inode->FlushBuffers(this, 0, true);
        return -std::abs(rc);
      }
      uint64_t sum = 0;
      while (sum < consumed && iovIdx < numIov) sum += iov[iovIdx++].iov_len;
      // Cached pages from the first byte written on are stale.
      inode->LowerMinSeenAndBump(startOff);
      startOff += consumed;
      b += consumed;
      left -= consumed;
    }
    inode->set_filesize(startOff);
    total += static_cast<int>(n);
  }
  TRACE(Client, Debug, " -- Exit WriteBuffered -- %s", attrs.name);
  return total;
}

int FenClient::Compress(uint32_t compressorType, const uint8_t* inBuf, int inBufSz, iovec* outVec,
                        int outVecCnt, int outPos, uint16_t* retLen, uint32_t* crc) {
  if (outVecCnt < 1 || outVecCnt > kMaxCompressVecs || inBufSz < 0) return -EINVAL;
  iovec list[kMaxCompressVecs];
  std::copy(outVec, outVec + outVecCnt, list);
  if (outPos != 0) {
    if (static_cast<size_t>(outPos) > list[0].iov_len) return -EINVAL;
    list[0].iov_base = static_cast<uint8_t*>(list[0].iov_base) + outPos;
    list[0].iov_len -= outPos;
  }
  return Compressor::Compress(compressorType, {inBuf, static_cast<size_t>(inBufSz)},
                              {list, static_cast<size_t>(outVecCnt)}, retLen, crc);
}

bool FenClient::VerifyCRCWriteReq(WriteFileRequest* wreq, int niov, iovec* iov) {
  bool ok = true;
  uint64_t s = wreq->offset();
  // Blocks beyond the data of the `niov` vectors mismatch.
  int vi = 0;
  size_t at = 0;
  for (int i = 0; i < wreq->blockinfo_size(); i++) {
    const WriteRequestBlockInfo& bi = wreq->blockinfo(i);
    uint32_t computed = 0;
    uint64_t pos = s;
    size_t need = bi.length();
    while (need != 0 && vi < niov) {
      size_t take = std::min(need, iov[vi].iov_len - at);
      computed ^=
          XorCrc32::Compute({static_cast<const uint8_t*>(iov[vi].iov_base) + at, take}, pos);
      pos += take;
      at += take;
      need -= take;
      if (at == iov[vi].iov_len) {
        vi++;
        at = 0;
      }
    }
    if (need != 0 || computed != bi.crc()) {
      const FidMsg& f = wreq->fid();
      TRACE(Client, Err,
            "Write : CRC mismatch in req for fid %llu.%llu.%llu offset %llu count %llu for block "
            "%llu, expected %llu computed %llu",
            static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
            static_cast<ull>(wreq->offset()), static_cast<ull>(wreq->count()), static_cast<ull>(i),
            static_cast<ull>(bi.crc()), static_cast<ull>(computed));
      ok = false;
    }
    s += bi.iscompressed() ? kBlockSize : bi.length();
  }
  return ok;
}

int FenClient::FlushBuffersNoWait(Inode* inode) { return inode->FlushBuffers(this, 0, false); }

int FenClient::FlushBuffers(FidMsg* fid) { return itab_.FlushBuffers(this, *fid); }

int FenClient::FlushAndInvalidateReadPages(FidMsg* fid, uint64_t filesize) {
  return itab_.FlushBuffers(this, *fid, filesize);
}

int FenClient::Close(Inode* inode, bool flush) {
  int err1 = 0;
  int err2 = 0;
  if (flush) {
    err1 = inode->FlushBuffers(this, 0, true);
    if (InodeExtension* ext = inode->extension()) err2 = ext->Flush(this);
  }
  // The caller's open reference.
  InodeRef::Adopt(&itab_, inode).reset();
  return err1 != 0 ? err1 : err2;
}

}  // namespace tyrn::fs
