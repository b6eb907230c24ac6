// The end of the library's cipher filters: takes the filter output in order
// and writes it into an array of I/O vectors, without a buffer of its own.
// The caller has checked that the vectors hold all of it; bytes beyond them
// are dropped. For the cipher code only (includes Crypto++).
#pragma once

#include <crypto++/filters.h>
#include <crypto++/simple.h>
#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace tyrn::fs {

class IOVecSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  // Writing starts `skip` bytes into the first vector.
  explicit IOVecSink(std::span<const iovec> iov, uint32_t skip = 0)
      : iov_(iov.data()), iovLen_(static_cast<uint32_t>(iov.size())), offsetInIov_(skip) {}

  size_t Put2(const CryptoPP::byte* inString, size_t length, int messageEnd,
              bool blocking) override;
  CryptoPP::byte* CreatePutSpace(size_t& size) override;

  int GetTotalBytes() const { return totalBytes_; }

 private:
  // Moves past full vectors; false when none is left.
  bool SkipFull();

  const iovec* iov_;
  uint32_t iovLen_;
  uint32_t currentIov_ = 0;
  uint32_t offsetInIov_;
  int totalBytes_ = 0;
};

}  // namespace tyrn::fs
