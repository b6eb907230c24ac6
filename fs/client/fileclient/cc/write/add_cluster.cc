// Encoding data into a write-behind buffer: one cluster at a time, each
// block compressed into the data pages or copied whole onto a page of its
// own, with its checksum and, for shared pages, the extents a local server
// reads.
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/client/fileclient/cc/write/wbuf_check.h"
#include "fs/client/fileclient/cc/write/write_settings.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

}  // namespace

void FenClntWriteBuffer::AppendPayload(void* base, size_t len, bool mayJoin,
                                       WriteRequestBlockInfo* bi) {
  if (mayJoin && nsendiov_ > joinFrom_) {
    iovec& last = sendIOV_[nsendiov_ - 1];
    if (static_cast<uint8_t*>(last.iov_base) + last.iov_len == base) {
      last.iov_len += len;
      base = nullptr;
    }
  }
  if (base != nullptr) {
    TYRN_WBUF_CHECK(nsendiov_ < MaxSendIov, "nsendiov_ < MaxSendIov");
    sendIOV_[nsendiov_++] = iovec{base, len};
  }
  if (compressedPagesFromShm_ && bi != nullptr) {
    ShmIovec* s = bi->add_shmiov();
    uint8_t* at = static_cast<uint8_t*>(sendIOV_[nsendiov_ - 1].iov_base) +
                  sendIOV_[nsendiov_ - 1].iov_len - len;
    s->set_base(static_cast<uint32_t>(at - ProcessShmem()->base()));
    s->set_len(static_cast<uint32_t>(len));
  }
}

bool FenClntWriteBuffer::AddCompressedBlock(WriteRequestBlockInfo* bi, const uint8_t* src,
                                            int len) {
  int page = ctotal_ / kBlockSize;
  int pos = ctotal_ % kBlockSize;
  int n = std::min(2, ncompressiov_ - page);
  if (n <= 0) return false;
  uint16_t outLen = 0;
  uint32_t crc = 0;
  if (FenClient::Compress(writeReq_.compressortype(), src, len, compressIOV_ + page, n, pos,
                          &outLen, &crc) != 0) {
    return false;
  }
  bi->set_iscompressed(true);
  bi->set_length(outLen);
  bi->set_crc(crc);
  int first = std::min<int>(outLen, kBlockSize - pos);
  AppendPayload(static_cast<uint8_t*>(compressIOV_[page].iov_base) + pos, first, true, bi);
  if (outLen > first) {
    AppendPayload(compressIOV_[page + 1].iov_base, outLen - first, true, bi);
  }
  ctotal_ += outLen;
  return true;
}

void FenClntWriteBuffer::AddPlainBlock(WriteRequestBlockInfo* bi, const uint8_t* src, int len,
                                       uint64_t off, bool compressFailed, bool direct) {
  bi->set_iscompressed(false);
  bi->set_length(len);
  if (compressFailed) bi->set_compressfailed(true);
  bi->set_crc(XorCrc32::Compute({src, static_cast<size_t>(len)}, off));
  if (direct) {
    AppendPayload(const_cast<uint8_t*>(src), len, false, nullptr);
  } else {
    ctotal_ = (ctotal_ + kBlockSize - 1) / kBlockSize * kBlockSize;
    int page = ctotal_ / kBlockSize;
    if (page >= ncompressiov_) abort();
    auto* dst = static_cast<uint8_t*>(compressIOV_[page].iov_base);
    memcpy(dst, src, len);
    AppendPayload(dst, len, false, bi);
    ctotal_ += len;
  }
  hasUncompressedData_ = true;
}

bool FenClntWriteBuffer::AddCluster(FenClient* /*client*/, Inode* inode, uint64_t offsetInPrimary,
                                    const FidMsg& filelet, int niov, const iovec* inIOV,
                                    uint64_t off, int len, uint64_t lenLeft, bool useInCompressType,
                                    bool inCanCompress, uint8_t /*inCompressorType*/,
                                    bool inMarkCompressFailed, bool isDirectWrite) {
  const bool tracing = GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug);
  const std::string name = tracing ? inode->Name() : std::string();
  if (tracing) {
    TRACE(Client, Debug,
          "*>WBUF Enter AddCluster: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu off "
          "%lld",
          name.c_str(), static_cast<ll>(offsetInPrimary), static_cast<ll>(len),
          static_cast<ull>(filelet.cid()), static_cast<ull>(filelet.cinum()),
          static_cast<ull>(filelet.uniq()), static_cast<ll>(off));
  }
  // The caller resolved the file's own compression into inCanCompress.
  const bool direct = isDirectWrite && !confFastLocalDirectIO.load() && !inCanCompress;
  if (direct) {
    TRACE(Client, Debug,
          "AddCluster: Using the direct write pages for file %s fid %llu.%llu.%llu off %lld",
          name.c_str(), static_cast<ull>(filelet.cid()), static_cast<ull>(filelet.cinum()),
          static_cast<ull>(filelet.uniq()), static_cast<ll>(off));
    compressedPagesFromShm_ = false;
  }
  // The first 64 KiB of every chunk always goes out uncompressed.
  const bool compress = off >= static_cast<uint64_t>(kClusterSize) && inCanCompress;
  const bool markFailed = useInCompressType && inMarkCompressFailed;
  if (!direct && ncompressiov_ == 0) TakePages();

  const int nsend0 = nsendiov_;
  const int wire0 = wirelen_;
  const int ctotal0 = ctotal_;
  const int nbi0 = writeReq_.blockinfo_size();
  bool tryCompress = compress;
  for (;;) {
    joinFrom_ = nsendiov_;
    int idx = 0;
    int left = len;
    uint64_t at = off;
    int nbi = nbi0;
    bool abandoned = false;
    while (left > 0) {
      TYRN_WBUF_CHECK(idx < niov, "inIOVIdx < niov");
      int lenInBlock = static_cast<int>(std::min<size_t>(inIOV[idx].iov_len, left));
      TYRN_WBUF_CHECK(lenInBlock <= kBlockSize, "lenInBlock <= BlockSize");
      WriteRequestBlockInfo* bi;
      if (nbi < writeReq_.blockinfo_size()) {
        bi = writeReq_.mutable_blockinfo(nbi);
        bi->Clear();
      } else {
        bi = writeReq_.add_blockinfo();
      }
      nbi++;
      const auto* src = static_cast<const uint8_t*>(inIOV[idx].iov_base);
      if (tryCompress && lenInBlock == kBlockSize && at % kBlockSize == 0) {
        if (!AddCompressedBlock(bi, src, lenInBlock)) {
          abandoned = true;
          break;
        }
      } else {
        AddPlainBlock(bi, src, lenInBlock, at, markFailed || (compress && !tryCompress), direct);
      }
      wirelen_ += static_cast<int>(bi->length());
      at += lenInBlock;
      left -= lenInBlock;
      idx++;
    }
    if (!abandoned) {
      // Block infos of an abandoned attempt that the retry did not reuse.
      while (writeReq_.blockinfo_size() > nbi) writeReq_.mutable_blockinfo()->RemoveLast();
      break;
    }
    nsendiov_ = nsend0;
    wirelen_ = wire0;
    ctotal_ = ctotal0;
    tryCompress = false;
  }
  writeReq_.set_count(writeReq_.count() + len);
  TYRN_WBUF_CHECK(wirelen_ <= kMaxWireLen, "wirelen_ <= 128 * 1024");
  if (tracing) {
    TRACE(Client, Debug,
          "*>WBUF Exit AddCluster: File %s, offsetInPrimary %lld len %lld fid %llu.%llu.%llu off "
          "%lld wirelen %lld, niov %lld",
          name.c_str(), static_cast<ll>(offsetInPrimary), static_cast<ll>(len),
          static_cast<ull>(filelet.cid()), static_cast<ull>(filelet.cinum()),
          static_cast<ull>(filelet.uniq()), static_cast<ll>(off), static_cast<ll>(wirelen_),
          static_cast<ll>(nsendiov_));
  }
  if (lenLeft != 0) return false;
  if (wirelen_ > kClusterSize) return true;
  return !aggregateWrites.load();
}

}  // namespace tyrn::fs
