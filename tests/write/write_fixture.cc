#include "tests/write/write_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/common/cluster/client_init_params.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

void WriteTest::Start(const WriteSetup& s) {
  setup_ = s;
  SetUpWithProcessSettings();
  if (HasFatalFailure()) return;
  standin::ClusterOptions o;
  o.secure = s.secure;
  o.local = s.local;
  if (s.secure) {
    o.name = "write.secure";
    StartSecureCluster(o);
  } else {
    StartCluster(o);
  }
  client_ = NewClient();
  ASSERT_TRUE(client_);
}

void WriteTest::TearDown() {
  EndClient();
  ClientTest::TearDown();
}

void WriteTest::EndClient() {
  if (!client_) return;
  // The client's end hands off its open buffers and sends its deferred
  // time updates, and its background work may still be in a back-off or
  // wait for a reply: a fault taken just before the faults were cleared
  // holds, drops or refuses it. Time moves on and held replies go out until
  // the client is gone, or a local write would wait for good.
  ClockPump pump;
  std::atomic<bool> gone{false};
  std::thread releaser([this, &gone] {
    while (!gone.load()) {
      if (cluster_) ReleaseHeldReplies();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  client_.reset();
  gone.store(true);
  releaser.join();
}

FidMsg WriteTest::MakeFile(const std::string& path, uint64_t chunkSize, uint32_t mode) {
  standin::Caller owner;
  owner.uid = getuid();
  owner.gids = {getgid()};
  auto f = cluster_->files().MakeFile(path, mode, owner);
  EXPECT_TRUE(f);
  if (!f) return FidMsg();
  SetattrMsg s;
  s.set_chunksize(chunkSize);
  s.set_cancompress(setup_.compressor != 0);
  s.set_compressortype(setup_.compressor);
  EXPECT_TRUE(cluster_->files().Change(*f, s));
  if (setup_.secure) {
    EXPECT_TRUE(cluster_->SetWireSecurity(*f, true));
  }
  return *f;
}

Inode* WriteTest::OpenFile(const FidMsg& fid) {
  int ret = 0;
  Inode* ino = client_->Open(&fid, &ret, true);
  EXPECT_NE(ino, nullptr) << ret;
  return ino;
}

int WriteTest::Write(Inode* ino, uint64_t off, const std::string& bytes, bool flushInline) {
  std::vector<iovec> iov;
  uint64_t at = off;
  const uint64_t end = off + bytes.size();
  while (at < end) {
    uint64_t next = std::min(end, (at / 8192 + 1) * 8192);
    iov.push_back({const_cast<char*>(bytes.data()) + (at - off), next - at});
    at = next;
  }
  return client_->WriteBuffered(ino, off, static_cast<int>(bytes.size()),
                                static_cast<int>(iov.size()), iov.data(), false, false, 0, false,
                                flushInline);
}

std::string WriteTest::ReadBack(Inode* ino, uint64_t off, uint64_t len) {
  uint64_t version = 0;
  ino->CheckIfReadOverlapsWrite(client_.get(), off, off + len - 1, &version);
  std::string out(len, '\0');
  std::vector<iovec> iov;
  for (uint64_t at = off; at < off + len;) {
    uint64_t next = std::min(off + len, (at / 8192 + 1) * 8192);
    iov.push_back({out.data() + (at - off), next - at});
    at = next;
  }
  bool eof = false;
  uint64_t local = 0;
  int n = client_->ReadRPC(ino, off, static_cast<uint32_t>(len), off + len,
                           static_cast<int>(iov.size()), iov.data(), &eof, nullptr, &local, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
  if (n < 0) return "error " + std::to_string(n);
  out.resize(static_cast<size_t>(n));
  return out;
}

AttrMsg WriteTest::ServerAttr(const FidMsg& fid) {
  return cluster_->files().Attr(fid).value_or(AttrMsg());
}

int WriteTest::Calls(uint32_t proc) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    n += cluster_->node(i).log().CountOf(standin::kFileProgram, proc);
  }
  return n;
}

void WriteTest::ReleaseHeldReplies() {
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).ReleaseHeld();
}

void WriteTest::OnAllNodes(uint32_t proc, standin::Fault fault, int nth, int times) {
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Add(standin::kFileProgram, proc, nth, fault, times);
  }
}

void WriteTest::InjectFaults(uint64_t seed, const std::atomic<bool>* done, bool failCalls) {
  std::mt19937_64 rng(seed ^ 0x5eed);
  const uint32_t cid = cluster_->files().RootFid().cid();
  const uint32_t procs[] = {FileWriteMCProc, FileReadMCProc, GetFidMapProc, SetattrSUProc};
  bool dropped = false;
  bool restarted = false;
  for (int round = 0; !done->load(); round++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    // A held reply goes by the next round at the latest: a local write is
    // never timed out, so it would wait for good.
    ReleaseHeldReplies();
    const int node = static_cast<int>(rng() % cluster_->size());
    const uint32_t proc = procs[rng() % 4];
    const int next = cluster_->node(node).log().CountOf(standin::kFileProgram, proc) + 1;
    standin::FaultScript& faults = cluster_->node(node).faults();
    switch (rng() % (failCalls ? 7 : 5)) {
      case 0: {
        auto c = cluster_->locations().Container(cid);
        if (c && !c->replicas.empty()) {
          cluster_->locations().MoveMaster(cid, c->replicas[rng() % c->replicas.size()]);
        }
        break;
      }
      case 1:
        faults.Add(standin::kFileProgram, proc, next,
                   standin::Fault::Damage(standin::Fault::Part::kMessage),
                   failCalls ? 1 + static_cast<int>(rng() % 4) : 1);
        break;
      case 2:
        faults.Add(standin::kFileProgram, proc, next, standin::Fault::Hold());
        break;
      case 3:
        // Local reads and writes are never timed out, so their replies are
        // never dropped.
        if (!dropped && round > 5 &&
            !(setup_.local && (proc == FileWriteMCProc || proc == FileReadMCProc))) {
          dropped = true;
          faults.Add(standin::kFileProgram, proc, next, standin::Fault::Drop());
        }
        break;
      case 4:
        if (!restarted && round > 10 && !setup_.local) {
          restarted = true;
          std::string error;
          EXPECT_TRUE(cluster_->RestartNode(node, &error)) << error;
        }
        break;
      case 5:
        faults.Add(standin::kFileProgram, proc, next, standin::Fault::Status(EIO));
        break;
      default:
        faults.Add(standin::kFileProgram, proc, next, standin::Fault::Close(),
                   1 + static_cast<int>(rng() % 3));
        break;
    }
  }
  for (int i = 0; i < cluster_->size(); i++) {
    cluster_->node(i).faults().Clear();
    cluster_->node(i).ReleaseHeld();
  }
}

std::string WriteTest::Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    if (i % 3 == 0) x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + ((x >> 16) % 4));
  }
  return s;
}

}  // namespace tyrn::fs::testing
