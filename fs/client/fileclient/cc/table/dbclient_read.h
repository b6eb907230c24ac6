// The reply data of the two row-reading requests, get and scan. Their cell
// bytes travel in the reply frame's data section: the reply-data callbacks
// size and supply the buffer the RPC engine receives it into, on the RPC
// thread, once the reply message is parsed. On a table whose replies are
// sealed, the section is one block under the reply's data key.
//
// Layout: a get has, for each row answered 0, its values in order (no
// keys); a scan has, for each row, its key and then its values. Lengths are
// summed in 64 bits; a section of any other length than the rows claim is
// refused with EPROTO.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

class Arena;
class GetRequest;
class GetResponse;
class ScanRequest;
class ScanResponse;

// Room a read reply's data may take: its length travels as an int.
inline constexpr int64_t kMaxReadReplyData = 0x7FFFFFFF;

// The argument of a get's reply-data callback, one per call.
struct SetupGetIovArg {
  GetRequest* getReq = nullptr;
  GetResponse* getResp = nullptr;  // parsed when the callback runs
  Arena* allocator = nullptr;      // the data buffer comes from it
  iovec* iov = nullptr;            // the caller's vector that receives the data
  int64_t unencryptedLen = 0;      // plain data length
  int64_t totalBytes = 0;          // length of the data section on the wire
};

// The argument of a scan's reply-data callback.
struct SetupScanIovArg {
  ScanRequest* scanReq = nullptr;
  ScanResponse* scanResp = nullptr;  // parsed when the callback runs
  char** scanBuffer = nullptr;       // the caller's buffer (new char[]), reused between calls
  size_t* scanBufferSize = nullptr;  // its capacity
  iovec iov{nullptr, 0};             // the vector handed to the RPC engine
  int64_t unencryptedLen = 0;
  int64_t totalBytes = 0;
};

// Reply-data callbacks (RpcIovSetupCallback): one vector covering the whole
// section, or EPROTO for a section not of the length the rows claim (plain,
// or sealed when the reply carries a data key) or past kMaxReadReplyData.
int SetupGetIovCB(void* cbarg, uint32_t numBytesPendingOnWire, int* niovs, iovec** iovp);
int SetupScanIovCB(void* cbarg, uint32_t numBytesPendingOnWire, int* niovs, iovec** iovp);

// The plain data length a reply's rows claim, in 64 bits.
int64_t GetReplyDataLength(const GetResponse& resp);
int64_t ScanReplyDataLength(const ScanResponse& resp);

}  // namespace tyrn::fs
