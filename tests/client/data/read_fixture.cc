#include "tests/client/data/read_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/gtrace.h"
#include "fs/rpc/global_dispatch.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

namespace {

constexpr size_t kGuard = 64;
constexpr char kGuardByte = '\x5a';
constexpr int kPoolPages = 1024;
// The process's one engine remembers which addresses spoke securely: these
// clusters keep to addresses that no other test's clusters use.
constexpr int kPlainSubnet = 6;
constexpr int kSecureSubnet = 7;

}  // namespace

ReadBuffer::ReadBuffer(uint64_t start, uint32_t len) : bytes(len + kGuard, kGuardByte) {
  uint64_t pos = start;
  char* at = bytes.data();
  while (pos < start + len) {
    uint64_t n = std::min<uint64_t>(start + len, (pos / 8192 + 1) * 8192) - pos;
    iov.push_back(iovec{at, n});
    at += n;
    pos += n;
  }
}

bool ReadBuffer::GuardsIntact() const {
  for (size_t i = bytes.size() - kGuard; i < bytes.size(); i++) {
    if (bytes[i] != kGuardByte) return false;
  }
  return true;
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    if (i % 16 == 0) x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((x >> 16) + i % 7);
  }
  return s;
}

void ReadTest::Start(const DataSetup& s) {
  setup_ = s;
  ClientTest::SetUp();
  if (!ProcessShmem()->initialized()) {
    ASSERT_EQ(ProcessShmem()->Init(kPoolPages, 0), 0);
  }
  configuredLocalIO.store(true);
  standin::ClusterOptions o;
  o.secure = s.secure;
  o.local = s.local;
  o.nodes = s.local ? 2 : 3;
  o.subnet = s.secure ? kSecureSubnet : kPlainSubnet;
  // A secure cluster of its own name each time, so that no client or
  // session of an earlier one is taken for it.
  static int secureClusters = 0;
  o.name = s.secure ? "read.secure." + std::to_string(++secureClusters) : "standin";
  if (s.secure) {
    StartSecureCluster(o);
  } else {
    StartCluster(o);
  }
  step_ = std::make_unique<ClockStepper>(ClockStepper::Hooks{LostReplyOutstanding(cluster_.get())});
  int err = 0;
  client_ = NewClient(&err);
  ASSERT_EQ(err, 0);
  ASSERT_TRUE(client_);
  // Local: the chunks on the local node too, in a container of their own;
  // remote: on servers that do not hold the file.
  chunkCid_ = NewContainer("chunks", s.local ? std::vector<int>{0} : std::vector<int>{2, 1});
}

void ReadTest::TearDown() {
  client_.reset();
  step_.reset();
  ClientTest::TearDown();
}

FidMsg ReadTest::MakeFile(const std::string& path, uint64_t chunkSize, const std::string& bytes) {
  auto f = cluster_->files().MakeFile(path, 0644);
  EXPECT_TRUE(f);
  if (!f) return FidMsg();
  SetattrMsg s;
  s.set_chunksize(chunkSize);
  // Only a compressible file's blocks travel compressed.
  s.set_cancompress(setup_.compressor != 0);
  EXPECT_TRUE(cluster_->files().Change(*f, s));
  if (setup_.secure) {
    EXPECT_TRUE(cluster_->SetWireSecurity(*f, true));
  }
  cluster_->blocks().PlaceChunks(*f, {chunkCid_});
  EXPECT_EQ(cluster_->PutFileBytes(*f, 0, bytes, setup_.compressor), 0);
  return *f;
}

InodeRef ReadTest::Open(const FidMsg& fid) {
  int err = 0;
  FidMsg f = fid;
  Inode* ino = client_->Open(&f, &err, true);
  EXPECT_EQ(err, 0);
  return InodeRef::Adopt(&client_->itab(), ino);
}

int ReadTest::Read(Inode* ino, uint64_t start, uint32_t len, std::string* got, bool* eof,
                   SecondaryFid* sfid, uint64_t* localBytes) {
  ReadBuffer buf(start, len);
  bool e = false;
  uint64_t local = 0;
  int n = client_->ReadRPC(ino, start, len, start + len, static_cast<int>(buf.iov.size()),
                           buf.iov.data(), &e, sfid, &local, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr);
  EXPECT_TRUE(buf.GuardsIntact()) << "the read wrote past the caller's vectors";
  if (got != nullptr) *got = n > 0 ? buf.Got(n) : std::string();
  if (eof != nullptr) *eof = e;
  if (localBytes != nullptr) *localBytes = local;
  return n;
}

int ReadTest::Calls(uint32_t proc) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    n += cluster_->node(i).log().CountOf(standin::kFileProgram, proc);
  }
  return n;
}

void ReadTest::OnAllNodes(uint32_t proc, standin::Fault fault, int nth, int times) {
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(standin::kFileProgram, proc, nth, fault, times);
  }
}

std::string ReadTest::ClientTraces(const std::function<void()>& call) {
  GTrace* gt = GT;
  EXPECT_NE(gt, nullptr);
  if (gt == nullptr) return "";
  const int32_t was = gt->traceLevel[Module::Client].load();
  gt->traceLevel[Module::Client].store(TraceLevel::Debug);
  ::testing::internal::CaptureStderr();
  call();
  gt->DumpAll();
  gt->traceLevel[Module::Client].store(was);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace tyrn::fs::testing
