#include "fs/client/fileclient/cc/data/read_reply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/compress/compressor.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver_io.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr int kSpareFirst = 0;  // ciphertext meant for a short first vector
constexpr int kSpareLast = 1;   // ciphertext meant for a short last vector
constexpr int kSpareUnpack = 2;

uint64_t Boff(const SetupReadIovArg& a) { return a.readReq->offset() & (kReadBlockBytes - 1); }

uint8_t* Base(const iovec& v) { return static_cast<uint8_t*>(v.iov_base); }

// Gives the vector a registered page unless it has a page already.
void TakePage(iovec* v) {
  if (v->iov_base == nullptr) AllocRegIov(v, 1);
}

uint32_t TypeOf(const ReadResponseBlockInfo& b) {
  return b.has_compressortype() ? b.compressortype() : uint32_t{CompressionType::LZF};
}

// Whether the records fit the piece: at most one per caller vector, each
// plain block exactly the bytes its vector asks for (the last one cut at
// `count`), each compressed block at most a page (and, unpacked into a
// caller vector in an offload read, at most that vector), `count` within
// the request. `*payload` gets the bytes the blocks carry.
bool RecordsFit(const SetupReadIovArg& a, bool localPages, uint64_t* payload) {
  const ReadFileResponse& r = *a.readResp;
  uint64_t remaining = r.count();
  if (remaining > a.readReq->count() || r.blockinfo_size() > a.numIov) return false;
  uint64_t boff = Boff(a);
  *payload = 0;
  for (int i = 0; i < r.blockinfo_size(); i++) {
    const ReadResponseBlockInfo& b = r.blockinfo(i);
    uint64_t want = std::min<uint64_t>(a.iov[i].iov_len, remaining);
    if (want == 0) return false;
    uint64_t room = kReadBlockBytes - (localPages && i == 0 ? boff : 0);
    if (b.iscompressed()) {
      if (b.length() == 0 || b.length() > room) return false;
      if (a.offload && b.length() > a.iov[i].iov_len) return false;
    } else if (b.length() != want) {
      return false;
    }
    remaining -= want;
    *payload += b.length();
  }
  // A reply without records carries its bytes plain, unchecked.
  if (r.blockinfo_size() == 0) *payload = r.count();
  return remaining == 0 || r.blockinfo_size() == 0;
}

// Data without block records is plain and unchecked, block after block:
// in the caller's vectors, or in the piece's pages after a local try,
// block 0 at its in-block offset when the server wrote the pages.
void CopyOutUnrecorded(SetupReadIovArg* a) {
  const ReadFileResponse& r = *a->readResp;
  const uint64_t boff = r.isremote() ? 0 : Boff(*a);
  uint64_t left = r.count();
  for (int i = 0; i < a->numIov && left > 0; i++) {
    iovec& dst = a->iov[i];
    const uint64_t inPage = i == 0 ? boff : 0;
    const uint64_t len = std::min<uint64_t>(dst.iov_len, left);
    if (a->dataIsDirect) {
      if (inPage != 0) dst.iov_base = Base(dst) + inPage;
    } else {
      memcpy(dst.iov_base, Base(a->cIov[i]) + inPage, len);
    }
    left -= len;
  }
}

}  // namespace

int calculateNumIovs(uint32_t length, uint64_t start) {
  if (length == 0) return 0;
  return static_cast<int>((start + length - 1) / kReadBlockBytes - start / kReadBlockBytes + 1);
}

int SetupReadIovCB(void* argp, uint32_t numBytesPendingOnWire, int* iovlen, iovec** iov) {
  auto* a = static_cast<SetupReadIovArg*>(argp);
  const ReadFileResponse& r = *a->readResp;
  const int nrec = r.blockinfo_size();
  const uint64_t n = numBytesPendingOnWire;
  a->received = true;
  a->receivedBytes = n;
  TRACE(Client, Debug, "SetupRd(%llu, %llu) bInfo(%lld)", static_cast<ull>(a->readReq->offset()),
        static_cast<ull>(a->readReq->count()), static_cast<ll>(nrec));
  a->isCompressed = std::any_of(r.blockinfo().begin(), r.blockinfo().end(),
                                [](const ReadResponseBlockInfo& b) { return b.iscompressed(); });
  const bool encrypted = r.has_datakey();
  const uint64_t capacity = uint64_t{kReadBlockBytes} * static_cast<uint64_t>(a->numCiov);
  uint64_t payload = 0;
  bool fit = RecordsFit(*a, false, &payload);
  if (encrypted) {
    fit = fit && r.encryptedlength() == n &&
          static_cast<uint64_t>(Security::GetDecryptedSize(
              static_cast<int>(std::min<uint64_t>(n, capacity)))) == payload &&
          n <= capacity;
  } else {
    fit = fit && payload == n;
  }
  a->dataIsDirect = false;
  if (!fit) {
    // Received into the piece's pages and thrown away; the piece then
    // treats the reply as damaged.
    a->damaged = true;
    if (n > capacity) return EIO;
    for (int i = 0; i < a->numCiov; i++) {
      TakePage(&a->cIov[i]);
      a->cIov[i].iov_len = kReadBlockBytes;
    }
    *iov = a->cIov;
    *iovlen = a->numCiov;
    return 0;
  }
  if (a->isCompressed) {
    for (int i = 0; i < nrec; i++) {
      const ReadResponseBlockInfo& b = r.blockinfo(i);
      TRACE(Client, Debug, "%lld: rbi->len=%llu comp(%lld)", static_cast<ll>(i),
            static_cast<ull>(b.length()), static_cast<ll>(b.iscompressed()));
      TakePage(&a->cIov[i]);
      a->cIov[i].iov_len = b.length();
    }
  }
  if (encrypted) {
    if (a->isCompressed) {
      // The ciphertext goes into the caller's whole-block vectors, and into
      // spare pages where a vector is shorter than a block.
      for (int i = 0; i < a->numIov; i++) {
        iovec* s = nullptr;
        if (a->iov[i].iov_len < kReadBlockBytes) s = &a->spare[i == 0 ? kSpareFirst : kSpareLast];
        if (s != nullptr) TakePage(s);
        a->cipherIov[i].iov_base = s != nullptr ? s->iov_base : a->iov[i].iov_base;
      }
      TakePage(&a->cIov[a->numIov]);
      a->cipherIov[a->numIov].iov_base = a->cIov[a->numIov].iov_base;
    } else {
      for (int i = 0; i < a->numCiov; i++) {
        if (uint64_t{kReadBlockBytes} * static_cast<uint64_t>(i) < n) TakePage(&a->cIov[i]);
        a->cipherIov[i].iov_base = a->cIov[i].iov_base;
      }
    }
    uint64_t left = n;
    a->numCipherIovs = 0;
    for (int i = 0; i < a->numCiov && left > 0; i++) {
      a->cipherIov[i].iov_len = std::min<uint64_t>(left, kReadBlockBytes);
      left -= a->cipherIov[i].iov_len;
      a->numCipherIovs++;
    }
    *iov = a->cipherIov;
    *iovlen = a->numCipherIovs;
    return 0;
  }
  if (a->isCompressed) {
    *iov = a->cIov;
    *iovlen = nrec;
    return 0;
  }
  a->dataIsDirect = true;
  *iov = a->iov;
  *iovlen = a->numIov;
  return 0;
}

int SetupLocalReadIovCB(void* argp, uint32_t numBytesPendingOnWire, int* iovlen, iovec** iov) {
  auto* a = static_cast<SetupReadIovArg*>(argp);
  a->received = true;
  a->receivedBytes = numBytesPendingOnWire;
  *iov = a->cIov;
  *iovlen = a->numIov;
  return 0;
}

void CheckLocalReply(SetupReadIovArg* a) {
  const ReadFileResponse& r = *a->readResp;
  a->isCompressed = std::any_of(r.blockinfo().begin(), r.blockinfo().end(),
                                [](const ReadResponseBlockInfo& b) { return b.iscompressed(); });
  uint64_t payload = 0;
  bool fit = RecordsFit(*a, !r.isremote(), &payload) && !r.has_datakey();
  // Data sent back to a local try fills the pages one after the other:
  // only plain blocks then lie where their records say, and only the bytes
  // that came are data; the rest of a page is what it held before.
  if (r.isremote() && (a->isCompressed || payload != a->receivedBytes)) fit = false;
  a->dataIsDirect = a->useCallerShm;
  if (!fit) a->damaged = true;
}

bool DecryptReadData(SetupReadIovArg* a) {
  const ReadFileResponse& r = *a->readResp;
  int outLen = 0;
  std::span<const iovec> in(a->cipherIov, static_cast<size_t>(a->numCipherIovs));
  uint64_t payload = 0;
  RecordsFit(*a, false, &payload);
  int rc;
  if (a->isCompressed) {
    rc = Security::Decrypt(r.datakey(), in,
                           std::span<const iovec>(a->cIov, static_cast<size_t>(r.blockinfo_size())),
                           &outLen);
  } else {
    rc = Security::Decrypt(r.datakey(), in,
                           std::span<const iovec>(a->iov, static_cast<size_t>(a->numIov)), &outLen);
    a->dataIsDirect = true;
  }
  return rc == 0 && static_cast<uint64_t>(outLen) == payload;
}

bool CrcOk(const iovec* vecs, int numIov, uint64_t offset, const ReadFileResponse& resp) {
  const bool isRemote = resp.isremote();
  const uint64_t boff = offset & (kReadBlockBytes - 1);
  const int n = std::min(numIov, resp.blockinfo_size());
  for (int i = 0; i < n; i++) {
    const ReadResponseBlockInfo& b = resp.blockinfo(i);
    const uint64_t p = i == 0 ? boff : 0;
    const uint8_t* at = Base(vecs[i]) + (isRemote ? 0 : p);
    uint32_t crc = XorCrc32::Compute({at, b.length()}, p);
    if (crc != b.crc()) {
      TRACE(Client, Err,
            "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x eof(%lld) len(%lld) "
            "isRemote(%lld)",
            b.iscompressed() ? " Compressed" : "", static_cast<ll>(i), crc, b.crc(),
            static_cast<ll>(resp.eof()), static_cast<ll>(b.length()), static_cast<ll>(isRemote));
      return false;
    }
  }
  return true;
}

bool CopyOutReadData(SetupReadIovArg* a) {
  const ReadFileResponse& r = *a->readResp;
  const bool isRemote = r.isremote();
  const uint64_t boff = Boff(*a);
  if (r.blockinfo_size() == 0) {
    CopyOutUnrecorded(a);
    return true;
  }
  const int n = std::min(a->numIov, r.blockinfo_size());
  for (int i = 0; i < n; i++) {
    const ReadResponseBlockInfo& b = r.blockinfo(i);
    iovec& dst = a->iov[i];
    const uint64_t inPage = !isRemote && i == 0 ? boff : 0;
    if (a->dataIsDirect) {
      if (inPage != 0) dst.iov_base = Base(dst) + inPage;
      continue;
    }
    const uint8_t* src = Base(a->cIov[i]) + inPage;
    if (b.iscompressed() && !a->offload) {
      iovec packed{const_cast<uint8_t*>(src), b.length()};
      const uint64_t skip = i == 0 ? boff : 0;
      const bool whole = skip == 0 && dst.iov_len == kReadBlockBytes;
      uint8_t* out = Base(dst);
      if (!whole) {
        TakePage(&a->spare[kSpareUnpack]);
        out = Base(a->spare[kSpareUnpack]);
      }
      int got = Compressor::Decompress(TypeOf(b), {&packed, 1}, out, kReadBlockBytes);
      if (got != static_cast<int>(kReadBlockBytes)) {
        TRACE(Client, Err, "Read: block %lld of %llu bytes does not unpack: %lld",
              static_cast<ll>(i), static_cast<ull>(b.length()), static_cast<ll>(got));
        return false;
      }
      if (!whole) {
        memcpy(dst.iov_base, out + skip, std::min<uint64_t>(dst.iov_len, kReadBlockBytes - skip));
      }
      continue;
    }
    if (b.length() > dst.iov_len) return false;
    memcpy(dst.iov_base, src, b.length());
    dst.iov_len = b.length();
  }
  return true;
}

void FreeReadPages(SetupReadIovArg* a) {
  if (a->useCallerShm) {
    for (int i = 0; i < a->numCiov; i++) a->cIov[i].iov_base = nullptr;
  } else if (a->haveShmIov) {
    ProcessShmem()->FreeIov(std::span<iovec>(a->cIov, static_cast<size_t>(a->numCiov)));
  } else {
    FreeRegIov(a->cIov, a->numCiov);
  }
  FreeRegIov(a->spare, 3);
  a->haveShmIov = false;
  a->useCallerShm = false;
}

}  // namespace tyrn::fs
