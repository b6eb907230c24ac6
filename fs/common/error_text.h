// Error codes of the library: positive errno values, 0 for success, and the
// library's own codes below. Callers may pass a code negated.
#pragma once

#include <cstdint>

namespace tyrn::fs {

// The library's own error codes.
inline constexpr int kErrCrossClusterSymlink = 136;
inline constexpr int kErrRegionTooSmall = 137;
inline constexpr int kErrNoTicket = 20020;
inline constexpr int kErrInvalidTicket = 20021;
// A server asks the client to try again later, with a doubling back-off.
inline constexpr int kErrServerRetryLater = 20022;

// The highest error number a server's status may carry besides the codes
// above.
inline constexpr int kMaxServerErrno = 4095;

// A status that a server sent, as a code of this library: 0, or the
// server's error number as it stands. A status that is no error number
// (negative, or past every code that servers send) becomes EIO, so that no
// reply can pass for a success, a byte count or one of the client's own
// negative results.
int ServerStatus(int64_t status);

// The text of an error code, never null; the sign of `err` is ignored.
const char* STRERROR(int err);

}  // namespace tyrn::fs
