#include "fs/rpc/jni/ticket_error.h"

#include <cstdio>

#include "fs/rpc/rpc_security_hooks.h"

namespace tyrn::fs {

bool FormatTicketError(int err, uint64_t peer, char (&out)[kTicketErrorMessageLen]) {
  const char* format;
  if (err == kInvalidTicket) {
    format =
        "Unable to communicate with %d.%d.%d.%d:%d. Retry after obtaining a new ticket using "
        "tyrnlogin";
  } else if (err == kNoTicket) {
    format =
        "You do not have a ticket to communicate with %d.%d.%d.%d:%d. Retry after obtaining a new "
        "ticket using tyrnlogin";
  } else {
    return false;
  }
  auto ip = static_cast<uint32_t>(peer >> 32);
  auto port = static_cast<uint16_t>(peer & 0xffff);
  std::snprintf(out, sizeof out, format, (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
                ip & 0xff, port);
  return true;
}

}  // namespace tyrn::fs
