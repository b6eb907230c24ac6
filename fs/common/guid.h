// 128-bit unique identifiers: word 0 is a hash of the node's hardware
// address, the time and a random number; word 1 is the time of creation,
// (seconds << 24) | (microseconds & 0xFFFFFF). All functions are free of
// shared state apart from the C library's random generator.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <span>

namespace tyrn::fs {

struct GUID {
  uint64_t words[2];
  // The 16 bytes in memory order.
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words); }
};

// Bytes of a hardware address that go into a GUID.
inline constexpr int kGuidMacLen = 6;
// Room that GenerateGuidAsString needs, the terminating NUL included.
inline constexpr int kGuidStringSize = 40;

// Copies `size` bytes of the hardware address of the first interface with an
// IPv4 address that is neither loopback nor a bonding slave into `bytes`.
// Returns 0, 1 when there is no such interface, or -1 when no socket could be
// opened.
int GetMACAddress(uint8_t* bytes, int size);

// The GUID of the given parts: word 0 hashes `mac`, the seconds and
// microseconds of `hashTime` and `random`; word 1 encodes `createTime`.
GUID MakeGuid(std::span<const uint8_t, kGuidMacLen> mac, const timeval& hashTime, int random,
              const timeval& createTime);

void GenerateGuid(GUID* guid);

// Writes a new GUID as 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
// (its bytes in memory order, upper-case hex) and a NUL into `text`, which
// has room for at least kGuidStringSize bytes. Returns the length written.
int GenerateGuidAsString(char* text);

// A bucket number below 8192, for tables keyed by GUID.
uint64_t GUIDHashFunc(const GUID* guid);
bool GUIDEquals(const GUID* a, const GUID* b);

}  // namespace tyrn::fs
