#include "fs/common/guid.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/common/byte_io.h"
#include "fs/common/murmur_hash.h"

namespace tyrn::fs {

namespace {

constexpr uint64_t kGuidHashSeed = 0x7FFFFFFF;
// Hardware address, seconds, microseconds and the random number.
constexpr size_t kGuidHashInputLen = kGuidMacLen + 3 * 8;
constexpr size_t kInterfaceListBytes = 4096;
constexpr uint64_t kGuidBucketMask = 0x1FFF;

class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

uint64_t CreationWord(const timeval& t) {
  return (static_cast<uint64_t>(t.tv_sec) << 24) | (static_cast<uint64_t>(t.tv_usec) & 0xFFFFFF);
}

}  // namespace

int GetMACAddress(uint8_t* bytes, int size) {
  SocketFd sock(socket(AF_INET, SOCK_DGRAM, 0));
  if (sock.get() < 0) return -1;

  alignas(ifreq) char records[kInterfaceListBytes];
  ifconf conf{};
  conf.ifc_len = sizeof(records);
  conf.ifc_buf = records;
  if (ioctl(sock.get(), SIOCGIFCONF, &conf) != 0) return 1;

  const size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(ifreq);
  for (size_t i = 0; i < count; i++) {
    ifreq req{};
    std::memcpy(&req, records + i * sizeof(ifreq), sizeof(ifreq));
    if (ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) continue;
    if ((req.ifr_flags & (IFF_LOOPBACK | IFF_SLAVE)) != 0) continue;
    if (ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0) continue;
    // An address has at most sizeof(sa_data) bytes; the rest reads as zero.
    const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    const size_t have = std::min(want, sizeof(req.ifr_hwaddr.sa_data));
    std::memcpy(bytes, req.ifr_hwaddr.sa_data, have);
    std::memset(bytes + have, 0, want - have);
    return 0;
  }
  return 1;
}

GUID MakeGuid(std::span<const uint8_t, kGuidMacLen> mac, const timeval& hashTime, int random,
              const timeval& createTime) {
  std::array<uint8_t, kGuidHashInputLen> input;
  ByteWriter w(input);
  w.Bytes(mac.data(), mac.size());
  w.U64le(static_cast<uint64_t>(static_cast<int64_t>(hashTime.tv_sec)));
  w.U64le(static_cast<uint64_t>(static_cast<int64_t>(hashTime.tv_usec)));
  w.U64le(static_cast<uint64_t>(static_cast<int64_t>(random)));
  GUID guid;
  guid.words[0] = MurmurHash64A(input.data(), static_cast<int>(input.size()), kGuidHashSeed);
  guid.words[1] = CreationWord(createTime);
  return guid;
}

void GenerateGuid(GUID* guid) {
  timeval hashTime;
  gettimeofday(&hashTime, nullptr);
  const int random = rand();
  std::array<uint8_t, kGuidMacLen> mac{};
  if (GetMACAddress(mac.data(), kGuidMacLen) != 0) mac.fill(0);
  timeval createTime;
  gettimeofday(&createTime, nullptr);
  *guid = MakeGuid(mac, hashTime, random, createTime);
}

int GenerateGuidAsString(char* text) {
  GUID guid;
  GenerateGuid(&guid);
  std::array<uint8_t, 16> b;
  ByteWriter w(b);
  w.U64le(guid.words[0]);
  w.U64le(guid.words[1]);
  return snprintf(text, kGuidStringSize,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
}

uint64_t GUIDHashFunc(const GUID* guid) {
  return (guid->words[0] + guid->words[1]) & kGuidBucketMask;
}

bool GUIDEquals(const GUID* a, const GUID* b) {
  return a->words[0] == b->words[0] && a->words[1] == b->words[1];
}

}  // namespace tyrn::fs
