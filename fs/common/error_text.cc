#include "fs/common/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace tyrn::fs {

int ServerStatus(int64_t status) {
  if (status == 0) return 0;
  if (status > 0 && status <= kMaxServerErrno) return static_cast<int>(status);
  if (status == kErrNoTicket || status == kErrInvalidTicket || status == kErrServerRetryLater) {
    return static_cast<int>(status);
  }
  return EIO;
}

const char* STRERROR(int err) {
  if (err == 0) return "Success";
  // INT_MIN has no positive form; strerror names it as an unknown code.
  if (err < 0 && err != INT_MIN) err = -err;
  switch (err) {
    case ESTALE:
      return "Stale File handle";
    case kErrCrossClusterSymlink:
      return "Path has symlinks to another cluster";
    case kErrRegionTooSmall:
      return "Invalid region size, needs to be at least 256MB";
    case kErrNoTicket:
      return "No ticket to communicate with the server";
    case kErrInvalidTicket:
      return "Invalid ticket used to communicate with the server";
    default:
      // The GNU strerror returns static text for known codes and a
      // thread-local buffer for unknown ones; both outlive the call.
      return strerror(err);
  }
}

}  // namespace tyrn::fs
