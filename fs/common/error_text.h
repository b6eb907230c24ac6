// Error codes of the library: positive errno values, 0 for success, and the
// library's own codes below. Callers may pass a code negated.
#pragma once

namespace tyrn::fs {

// The library's own error codes.
inline constexpr int kErrCrossClusterSymlink = 136;
inline constexpr int kErrRegionTooSmall = 137;
inline constexpr int kErrNoTicket = 20020;
inline constexpr int kErrInvalidTicket = 20021;

// The text of an error code, never null; the sign of `err` is ignored.
const char* STRERROR(int err);

}  // namespace tyrn::fs
