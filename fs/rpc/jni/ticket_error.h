// The text a Java caller sees when a call failed for want of a usable
// ticket. Kept apart from the natives so that it is tested without a Java
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

inline constexpr size_t kTicketErrorMessageLen = 512;
inline constexpr const char* kTyrnSecurityExceptionClass =
    "com/tyrn/security/TyrnSecurityException";

// Writes the message for err (kNoTicket or kInvalidTicket) about the peer
// at `peer` (address << 32 | port) into out; false for any other error,
// which the Java side does not see as an exception.
bool FormatTicketError(int err, uint64_t peer, char (&out)[kTicketErrorMessageLen]);

}  // namespace tyrn::fs
