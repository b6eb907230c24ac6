// Answers the file client's reads, writes and attribute calls with fuzzer
// bytes, on a plain and on a secure cluster (whose file data travels
// encrypted): read replies reach the reply-data set-up of read_reply.cc,
// its decryption, checksums and unpacking into the caller's vectors; write
// and attribute replies the attributes that the client takes from them.
// The caller's buffers are exactly as long as asked, so that a reply that
// writes past them is caught. A call whose every reply failed must fail, a
// read never reports more bytes than it asked for (nor, of a file stored
// plain, than its reply carried), and afterwards a plain read of the file,
// answered by the servers, must return the file's bytes.
//
// Operation byte, mod 8: bit 0 picks the secure cluster; the rest a read
// of a plain file, a read of a compressed one, a buffered write flushed at
// once, or a getattr.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/fileserver.pb.h"
#include "fuzz/standin_fuzz.h"
#include "standin/cluster/fs_server.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

constexpr uint64_t kFileBytes = 64 * 1024;
constexpr uint32_t kReadBytes = 20000;
constexpr uint32_t kLz4 = 2;

enum Op { kRead, kReadCompressed, kWrite, kGetattr };

struct Site {
  standin::Cluster* cluster = nullptr;
  FenClient* client = nullptr;
  FidMsg plain;
  FidMsg compressed;
};
Site sites[2];

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 7 + (i >> 13));
  return s;
}

FidMsg MakeFile(Site& s, const std::string& path, uint32_t compressor, uint32_t chunkCid) {
  auto f = s.cluster->files().MakeFile(path, 0644, fuzz::Me());
  if (!f) std::abort();
  SetattrMsg a;
  a.set_chunksize(kFileBytes);
  a.set_cancompress(compressor != 0);
  a.set_compressortype(compressor);
  if (!s.cluster->files().Change(*f, a)) std::abort();
  if (s.cluster->secure() && !s.cluster->SetWireSecurity(*f, true)) std::abort();
  s.cluster->blocks().PlaceChunks(*f, {chunkCid});
  if (s.cluster->PutFileBytes(*f, 0, Pattern(kFileBytes), compressor) != 0) std::abort();
  return *f;
}

void SetUp(Site& s, bool secure) {
  standin::ClusterOptions o;
  o.name = secure ? "fuzzfile.secure" : "fuzzfile";
  o.secure = secure;
  o.subnet = secure ? 15 : 14;
  s.cluster = fuzz::StartCluster(o);
  s.client = fuzz::NewClient(*s.cluster);
  standin::VolumeSetup v;
  v.name = "chunks";
  v.replicas = {2, 1};
  auto vol = s.cluster->locations().CreateVolume(v);
  if (!vol) std::abort();
  s.plain = MakeFile(s, "/plain", 0, vol->rootCid);
  s.compressed = MakeFile(s, "/compressed", kLz4, vol->rootCid);
}

// The calls whose next one takes the input.
std::vector<fuzz::Call> CallsOf(Op op) {
  const uint32_t p = standin::kFileProgram;
  switch (op) {
    case kRead:
    case kReadCompressed:
      return {{p, FileReadProc}, {p, FileReadMCProc}};
    case kWrite:
      return {{p, FileWriteProc}, {p, FileWriteMCProc}};
    case kGetattr:
      return {{p, GetattrProc}};
  }
  return {};
}

// Reads the file's first kReadBytes into `out`: the read's result, or the
// open's error, negated.
int Read(Site& s, const FidMsg& fid, std::string* out = nullptr) {
  int err = 0;
  FidMsg f = fid;
  Inode* ino = s.client->Open(&f, &err, true);
  if (ino == nullptr) return -(err != 0 ? err : EIO);
  InodeRef ref = InodeRef::Adopt(&s.client->itab(), ino);
  // One vector per 8 KiB block, each exactly its length.
  std::vector<std::vector<char>> blocks;
  std::vector<iovec> iov;
  for (uint32_t at = 0; at < kReadBytes; at += 8192) {
    blocks.emplace_back(std::min<uint32_t>(8192, kReadBytes - at));
    iov.push_back({blocks.back().data(), blocks.back().size()});
  }
  bool eof = false;
  uint64_t local = 0;
  const int n =
      s.client->ReadRPC(ino, 0, kReadBytes, kReadBytes, static_cast<int>(iov.size()), iov.data(),
                        &eof, nullptr, &local, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  if (n > static_cast<int>(kReadBytes)) {
    std::fprintf(stderr, "a read of %u bytes reported %d\n", kReadBytes, n);
    std::abort();
  }
  if (out != nullptr) {
    out->clear();
    for (const auto& b : blocks) out->append(b.data(), b.size());
    out->resize(std::max(n, 0));
  }
  return n;
}

// The write's error, or the close's.
int Write(Site& s) {
  int err = 0;
  FidMsg f = s.plain;
  Inode* ino = s.client->Open(&f, &err, true);
  if (ino == nullptr) return err != 0 ? err : EIO;
  std::string bytes = Pattern(10000);
  iovec iov[2] = {{bytes.data(), 8192}, {bytes.data() + 8192, bytes.size() - 8192}};
  const int written = s.client->WriteBuffered(ino, 0, static_cast<int>(bytes.size()), 2, iov, false,
                                              false, 0, false, true);
  const int closed = s.client->Close(ino, true);
  return written < 0 ? written : closed;
}

// What the call reported: a read's count of bytes or its negated error;
// another call's error, 0 when it worked.
int Run(Site& s, Op op) {
  switch (op) {
    case kRead:
      return Read(s, s.plain);
    case kReadCompressed:
      return Read(s, s.compressed);
    case kWrite:
      return Write(s);
    case kGetattr: {
      FidMsg f = s.plain;
      FenClntFileAttr attr{};
      return s.client->DoGetAttr(&f, &attr, nullptr);
    }
  }
  return 0;
}

void Check(Op op, const fuzz::Answered& a, int result) {
  const bool read = op == kRead || op == kReadCompressed;
  if (read && a.OnlyFailures() && result >= 0) {
    // A server's error, a negative one too, is never a count of bytes.
    std::fprintf(stderr, "a read reported %d bytes although its server answered status %d\n",
                 result, *a.status);
    std::abort();
  }
  if (op == kRead && a.calls == 1 && a.taken == 1 && !a.damaged && result > 0 &&
      static_cast<size_t>(result) > a.dataLen) {
    std::fprintf(stderr, "a read reported %d bytes from a reply that carried %zu\n", result,
                 a.dataLen);
    std::abort();
  }
  if (!read) fuzz::CheckFailed(op == kWrite ? "a write" : "a getattr", a, result != 0);
}

// The plain file, read with nothing fuzzed, holds its pattern.
void CheckPlainRead(Site& s) {
  std::string got;
  const int n = Read(s, s.plain, &got);
  fuzz::CheckPlain("a read", n == static_cast<int>(kReadBytes) && got == Pattern(kReadBytes));
}

void WriteSeeds() {
  const char* ops[] = {"read", "read_compressed", "write", "getattr"};
  for (int secure = 0; secure < 2; secure++) {
    for (int op = 0; op < 4; op++) {
      fuzz::RecordSeed(*sites[secure].cluster, CallsOf(static_cast<Op>(op)),
                       static_cast<uint8_t>(secure | op << 1),
                       std::string(secure ? "secure_" : "plain_") + ops[op],
                       [&] { Run(sites[secure], static_cast<Op>(op)); });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::StartProcess();
  SetUp(sites[0], false);
  SetUp(sites[1], true);
  return fuzz::Ready(WriteSeeds, 8);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  Site& s = sites[in->op & 1];
  fuzz::InputScope scope(*s.cluster);
  const auto op = static_cast<Op>((in->op >> 1) & 3);
  int result = 0;
  const fuzz::Answered a =
      fuzz::WithAnswer(*s.cluster, *in, CallsOf(op), [&] { result = Run(s, op); });
  Check(op, a, result);
  CheckPlainRead(s);
  return 0;
}
