#include "fs/rpc/jni/ticket_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/rpc/rpc_security_hooks.h"

namespace tyrn::fs {
namespace {

TEST(TicketError, NamesThePeerForTicketErrorsOnly) {
  const uint64_t peer = (uint64_t{0x0A01020B} << 32) | 7222;
  struct Case {
    int err;
    const char* message;  // null: no exception
  } cases[] = {
      {kInvalidTicket,
       "Unable to communicate with 10.1.2.11:7222. Retry after obtaining a new ticket using "
       "tyrnlogin"},
      {kNoTicket,
       "You do not have a ticket to communicate with 10.1.2.11:7222. Retry after obtaining a new "
       "ticket using tyrnlogin"},
      {0, nullptr},
      {ETIMEDOUT, nullptr},
      {EPROTO, nullptr},
  };
  for (const Case& c : cases) {
    char out[kTicketErrorMessageLen];
    bool formatted = FormatTicketError(c.err, peer, out);
    EXPECT_EQ(formatted, c.message != nullptr) << c.err;
    if (formatted && c.message != nullptr) {
      EXPECT_EQ(std::string(out), c.message);
    }
  }
}

}  // namespace
}  // namespace tyrn::fs
