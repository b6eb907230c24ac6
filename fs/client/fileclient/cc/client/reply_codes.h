// The codes that the request loop and its reply policy act on.
#pragma once

#include <cerrno>

#include "fs/common/error_text.h"

namespace tyrn::fs {

inline constexpr int kNoMaster = ESRCH;                         // 3: no master for the container
inline constexpr int kTryAgain = EAGAIN;                        // 11
inline constexpr int kNotOnNode = ENODEV;                       // 19: container not on this node
inline constexpr int kRejected = ENOSYS;                        // 38: the server rejected the call
inline constexpr int kNoLocationServer = ECONNRESET;            // 104: from a failure report
inline constexpr int kServerRetry = 119;                        // the server asks for a retry
inline constexpr int kServerRetryLater = kErrServerRetryLater;  // the same, doubling

// The try limits with and without hard mount.
inline constexpr int kHardMountTries = 10;
inline constexpr int kSoftMountTries = 3;

}  // namespace tyrn::fs
