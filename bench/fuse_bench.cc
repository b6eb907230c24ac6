// fuse_read: MB/s of sequential 128 KiB pread calls on the read peer's
// file through a tyrn-mount mount of the peer's cluster, against the same
// calls through hdfsRead in the C API's process.
// fuse_write: MB/s of sequential 128 KiB write calls to the write peer's
// file through a mount, from the open to the close that sends the last
// bytes, against the same through hdfsWrite.
//
// Each peer's cluster is mounted once with direct_io, so that every call
// reaches the daemon and none is answered from the kernel's page cache, by
// the daemon that the build puts beside this program; the mounts go when the
// program exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/hdfs_client.h"
#include "bench/read_peer.h"
#include "bench/write_peer.h"
#include "fs/proto/common.pb.h"

namespace tyrn::bench {
namespace {

namespace fsys = std::filesystem;

constexpr uint32_t kCall = 128 << 10;
constexpr size_t kAlign = 4096;
constexpr char kReadName[] = "read";
constexpr char kWriteName[] = "bench";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuse bench: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

std::string Dotted(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
         std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

struct Mounts {
  std::string work;
  std::string read;   // the read peer's root
  std::string write;  // the write peer's root
};

Mounts* theMounts = nullptr;

void Unmount() {
  if (theMounts == nullptr) return;
  for (const std::string& dir : {theMounts->read, theMounts->write}) {
    if (std::system(("fusermount3 -u " + dir + " 2>/dev/null").c_str()) != 0) {
      if (std::system(("fusermount3 -uz " + dir + " 2>/dev/null").c_str()) != 0) continue;
    }
  }
  std::error_code ec;
  fsys::remove_all(theMounts->work, ec);
}

// Mounts the cluster whose location server is ip:port at work/name.
std::string MountPeer(const std::string& work, const std::string& name, uint32_t ip,
                      uint32_t port) {
  const std::string home = work + "/" + name + "-home";
  fsys::create_directories(home + "/conf");
  std::ofstream(home + "/conf/tyrn-clusters.conf")
      << "bench" << name << " " << Dotted(ip) << ":" << port << "\n";
  const std::string dir = work + "/" + name;
  fsys::create_directory(dir);
  const std::string daemon = fsys::read_symlink("/proc/self/exe").parent_path() / "tyrn-mount";
  const std::string cmd =
      "TYRN_HOME=" + home + " " + daemon + " -o direct_io " + dir + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) Fail(("mount of " + name).c_str());
  return dir;
}

Mounts& TheMounts() {
  if (theMounts == nullptr) {
    const ReadPeer& r = GetReadPeer();
    const WritePeer& w = GetWritePeer();
    char dir[] = "/tmp/tyrn-fuse-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) Fail("work directory");
    auto* m = new Mounts;  // lives until the program ends
    m->work = dir;
    theMounts = m;
    std::atexit(Unmount);
    m->read = MountPeer(m->work, "r", static_cast<uint32_t>(r.qarn >> 32),
                        static_cast<uint32_t>(r.qarn & 0xffff));
    m->write = MountPeer(m->work, "w", w.qarnIp, w.qarnPort);
  }
  return *theMounts;
}

struct AlignedBuffer {
  AlignedBuffer() : p(static_cast<char*>(std::aligned_alloc(kAlign, kCall))) {
    std::memset(p, 'f', kCall);
  }
  ~AlignedBuffer() { std::free(p); }
  char* p;
};

// The read file stays open between runs, as the C API's stream does.
struct Reader {
  int fd = -1;
  uint64_t off = 0;
  AlignedBuffer buf;
};

Reader& TheReader() {
  static Reader* r = [] {
    auto* reader = new Reader;  // lives until the program ends
    reader->fd = open((TheMounts().read + "/" + kReadName).c_str(), O_RDONLY);
    if (reader->fd < 0) Fail("open for reading");
    return reader;
  }();
  return *r;
}

uint64_t MountReads(uint64_t calls) {
  Reader& r = TheReader();
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < calls; i++) {
    ssize_t n = pread(r.fd, r.buf.p, kCall, static_cast<off_t>(r.off));
    if (n == 0) {
      r.off = 0;
      n = pread(r.fd, r.buf.p, kCall, 0);
    }
    if (n <= 0) Fail("read");
    r.off += static_cast<uint64_t>(n);
    bytes += static_cast<uint64_t>(n);
  }
  return bytes;
}

uint64_t MountWrites(uint64_t calls) {
  static AlignedBuffer buf;
  const std::string path = TheMounts().write + "/" + kWriteName;
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) Fail("open for writing");
  for (uint64_t i = 0; i < calls; i++) {
    if (write(fd, buf.p, kCall) != static_cast<ssize_t>(kCall)) Fail("write");
  }
  if (close(fd) != 0) Fail("close");
  return calls * kCall;
}

uint64_t HdfsReads(uint64_t calls) { return HdfsClientReads(calls, kCall); }
uint64_t HdfsWrites(uint64_t calls) { return HdfsClientWrites(calls, kCall); }

void SetUp() {
  TheReader();
  HdfsClientReads(1, kCall);
}

const bool kRegistered = Register({"fuse_read", Unit::kMBps, MountReads, HdfsReads, SetUp}) &&
                         Register({"fuse_write", Unit::kMBps, MountWrites, HdfsWrites, SetUp});

}  // namespace
}  // namespace tyrn::bench
