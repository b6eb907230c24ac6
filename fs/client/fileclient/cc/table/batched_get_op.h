// One get request to one tablet, as its get objects see it: the reply
// payload that the reply rows' offsets count from. After decryption `iov`
// holds the plaintext.
#pragma once

#include <sys/uio.h>

#include <span>

namespace tyrn::fs {

struct BatchedGetOp {
  // The reply data: the cells of the rows answered with status 0.
  std::span<const char> payload() const {
    return {static_cast<const char*>(iov.iov_base), iov.iov_len};
  }

  iovec iov{};
};

}  // namespace tyrn::fs
