// The data of one piece of a file read: where a remote reply's blocks are
// received, their decryption, the per-block checksum and their way into
// the caller's vectors (left in place, copied or unpacked).
//
// A piece covers `numIov` caller vectors, one per 8 KiB block of its range
// in file order; only the first may start inside its block (at `boff`) and
// only the first and the last may be shorter than a block. The piece's own
// pages (`cIov`) are taken when a reply needs them: a local read takes
// them up front, a remote one only for compressed or encrypted data. Plain
// remote data is received straight into the caller's vectors.
//
// Everything a server says about the data is checked before it is used:
// records against the piece (their number, each plain block's length
// against its vector, compressed lengths against a page, `count` against
// the piece), `encryptedlength` against what arrived, and the results of
// decryption and decompression. A reply that fails a check is treated as
// damaged; see ReadPiece in read_rpc.cc.
#pragma once

#include <sys/uio.h>

#include <cstdint>

namespace tyrn::fs {

class ReadFileRequest;
class ReadFileResponse;

inline constexpr uint32_t kReadBlockBytes = 8192;

// The number of 8 KiB blocks that the bytes start .. start + length - 1
// touch; 0 for a length of 0.
int calculateNumIovs(uint32_t length, uint64_t start);

// The record handed to SetupReadIovCB, and the piece's vector arrays.
// `cIov` and `cipherIov` have numCiov entries, `spare` three: two for the
// ciphertext meant for short caller vectors, one to unpack a block that a
// short vector cannot hold.
struct SetupReadIovArg {
  ReadFileRequest* readReq = nullptr;
  ReadFileResponse* readResp = nullptr;
  int numIov = 0;
  int numCiov = 0;
  int numCipherIovs = 0;  // out
  iovec* iov = nullptr;   // the piece's first caller vector
  iovec* cIov = nullptr;
  iovec* cipherIov = nullptr;
  bool dataIsDirect = false;  // out: the plain data is in the caller's vectors
  bool isCompressed = false;  // out: some block is compressed
  // Out: the reply broke a rule of the piece (above).
  bool damaged = false;
  // Out: the callback ran (the reply carried data), and the data bytes
  // that came.
  bool received = false;
  uint64_t receivedBytes = 0;
  // The piece's pages come from the page pool (all numCiov of them);
  // otherwise each page in cIov or spare is a registered page.
  bool haveShmIov = false;
  // cIov holds copies of the caller's vectors (their pages lie in the
  // pool); the piece owns no page there.
  bool useCallerShm = false;
  bool offload = false;
  iovec spare[3] = {};
};

// The reply-data callback of a remote try (RPC thread): checks the reply's
// records and lengths and supplies the vectors for `numBytesPendingOnWire`
// data bytes. 0, or EIO for data that does not fit the piece at all (the
// engine then drains it and the call fails).
int SetupReadIovCB(void* arg, uint32_t numBytesPendingOnWire, int* iovlen, iovec** iov);

// The reply-data callback of a local try (RPC thread): data sent back in
// the reply goes into the piece's pages; records how much came.
int SetupLocalReadIovCB(void* arg, uint32_t numBytesPendingOnWire, int* iovlen, iovec** iov);

// Checks a local try's reply against the pages that the server wrote, or
// against the data it sent back instead.
void CheckLocalReply(SetupReadIovArg* a);

// Opens an encrypted run under the reply's data key; false when it does
// not open or does not give the blocks' bytes.
bool DecryptReadData(SetupReadIovArg* a);

// Whether every block's XOR checksum matches (lanes counted from the
// payload's in-block offset). `vecs` hold the blocks: the caller's vectors
// when the data is direct, else cIov.
bool CrcOk(const iovec* vecs, int numIov, uint64_t offset, const ReadFileResponse& resp);

// Puts the blocks into the caller's vectors; false when a block does not
// unpack to the bytes asked for.
bool CopyOutReadData(SetupReadIovArg* a);

// Gives back the piece's own pages and forgets the caller's.
void FreeReadPages(SetupReadIovArg* a);

}  // namespace tyrn::fs
