// A bounded writer into caller-owned pages (an iovec array) or one flat
// buffer, which is a single page. Everything the table layer copies into
// request pages or temporary row buffers goes through it: the update-and-get
// payload (CreateIov), the check-and-put row (CopyTempBytes), and the put
// and conditional-row buffers.
//
// A write lands whole or not at all: when the pages from the cursor hold
// fewer bytes than asked, nothing is written, the cursor stays, and the
// writer stays failed, so that a run of writes (an encoder's) leaves a
// correct prefix and is checked once at its end. Nothing is allocated and
// nothing stops the process.
//
// The cursor is a page index and an offset in that page. A write that fills
// a page exactly leaves the cursor at the page's end; the next write moves
// on to the following page.
//
// One thread at a time. The pages must outlive the writer.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstring>

namespace tyrn::fs {

struct PageCursor {
  int iov = 0;        // the page being written
  size_t offset = 0;  // bytes written in that page
};

class PageWriter {
 public:
  PageWriter(const iovec* pages, int npages, PageCursor at = {})
      : pages_(pages), npages_(npages), at_(at) {}
  // A flat buffer of `capacity` bytes of which the first `offset` are taken.
  PageWriter(char* buffer, size_t capacity, size_t offset)
      : flat_{buffer, capacity}, pages_(&flat_), npages_(1), at_{0, offset} {}
  // pages_ may point into the writer itself.
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Whether the pages from the cursor hold `len` more bytes. Looks only at
  // the pages that `len` spans. A cursor outside the pages holds nothing.
  bool HasRoom(size_t len) const {
    if (len == 0) return true;
    if (at_.iov < 0 || at_.iov >= npages_ || at_.offset > pages_[at_.iov].iov_len) return false;
    size_t need = len;
    for (int i = at_.iov; i < npages_; ++i) {
      const size_t left = pages_[i].iov_len - (i == at_.iov ? at_.offset : 0);
      if (left >= need) return true;
      need -= left;
    }
    return false;
  }

  // Appends all `len` bytes and returns true, or returns false with nothing
  // written (no room, or an earlier write failed). `onStep(lenLeft, left,
  // iov, offset)` runs before each page's copy, for the callers' traces.
  template <class OnStep>
  bool Write(const char* data, size_t len, OnStep&& onStep) {
    if (failed_) return false;
    if (len == 0) return true;
    if (!HasRoom(len)) {
      failed_ = true;
      return false;
    }
    for (;;) {
      const iovec& page = pages_[at_.iov];
      const size_t left = page.iov_len - at_.offset;
      onStep(len, left, at_.iov, at_.offset);
      const size_t n = left < len ? left : len;
      if (n != 0) std::memcpy(static_cast<char*>(page.iov_base) + at_.offset, data, n);
      written_ += n;
      if (n == len) {
        at_.offset += n;
        return true;
      }
      data += n;
      len -= n;
      ++at_.iov;
      at_.offset = 0;
    }
  }
  bool Write(const char* data, size_t len) {
    return Write(data, len, [](size_t, size_t, int, size_t) {});
  }

  // A write was refused; every later write is refused too.
  bool failed() const { return failed_; }
  PageCursor cursor() const { return at_; }
  // Bytes written through this writer.
  size_t written() const { return written_; }

 private:
  iovec flat_{};
  const iovec* pages_;
  int npages_;
  PageCursor at_;
  size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace tyrn::fs
