// The input cursor and the output of the stored row and document formats.
//
// ByteReader reads a buffer that came from a server. A read that finds too
// few bytes reads nothing and does not advance; it returns kPartialInput
// when the reader is marked partial (the caller may come back with more
// input) and EINVAL otherwise. ByteWriter hands every byte to a PrinterCB,
// which decides where the bytes go and cannot fail; its offset counts them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tyrn::fs::rowfmt {

// Receives bytes written by the encoders, in order.
using PrinterCB = void (*)(void* arg, const char* bytes, size_t len);

// The low n bytes of v, little-endian, at p; returns n.
inline size_t StoreLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return n;
}

// The n little-endian bytes at p, zero-extended.
inline uint64_t LoadLE(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}

// Copies n bytes. The few bytes of heads and names move as two overlapping
// fixed-size words, which costs less than a library call.
inline void CopyBytes(void* dest, const void* src, size_t n) {
  auto* d = static_cast<char*>(dest);
  auto* s = static_cast<const char*>(src);
  if (n >= 8 && n <= 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0 && n < 4) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n > 16) {
    std::memcpy(d, s, n);
  }
}

// A partial reader ran out of input.
inline constexpr int kPartialInput = 999;

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const char* buf, size_t size, bool isPartial = false)
      : buf_(buf), size_(size), isPartial_(isPartial) {}

  const char* buf() const { return buf_; }
  size_t offset() const { return offset_; }
  size_t size() const { return size_; }
  size_t Left() const { return size_ - offset_; }
  bool IsPartial() const { return isPartial_; }
  const char* Current() const { return buf_ + offset_; }
  // The code of a read that found fewer bytes than it needs.
  int ShortReadCode() const { return isPartial_ ? kPartialInput : EINVAL; }

  // The next byte without advancing; 0 at the end.
  uint8_t PeekByte() const { return offset_ < size_ ? static_cast<uint8_t>(buf_[offset_]) : 0; }
  int Skip(size_t n) {
    if (n > Left()) return ShortReadCode();
    offset_ += n;
    return 0;
  }
  int ReadBytes(void* dest, size_t n) {
    if (n > Left()) return ShortReadCode();
    if (n > 0) std::memcpy(dest, buf_ + offset_, n);
    offset_ += n;
    return 0;
  }
  // n (at most 8) little-endian bytes, zero-extended.
  int ReadInt64Bytes(int64_t* dest, size_t n) { return ReadLE(dest, n); }
  // numBytes (1 or 2) little-endian bytes, zero-extended.
  int ReadUint16Bytes(uint16_t* value, size_t numBytes) { return ReadLE(value, numBytes); }
  int ReadUint32Bytes(uint32_t* value, size_t n) { return ReadLE(value, n); }

 private:
  template <class T>
  int ReadLE(T* dest, size_t n) {
    if (n > sizeof(T)) return EINVAL;
    if (n > Left()) return ShortReadCode();
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
      v |= static_cast<uint64_t>(static_cast<uint8_t>(buf_[offset_ + i])) << (8 * i);
    }
    *dest = static_cast<T>(v);
    offset_ += n;
    return 0;
  }

  const char* buf_ = nullptr;
  size_t offset_ = 0;
  size_t size_ = 0;
  bool isPartial_ = false;
};

class ByteWriter {
 public:
  ByteWriter(PrinterCB cb, void* arg, uint64_t offset = 0) : cb_(cb), arg_(arg), offset_(offset) {}

  uint64_t offset() const { return offset_; }
  void Write(const void* bytes, size_t n) {
    if (n == 0) return;
    cb_(arg_, static_cast<const char*>(bytes), n);
    offset_ += n;
  }
  void WriteU8(uint8_t v) { Write(&v, 1); }
  // The low n bytes of v, little-endian.
  void WriteLE(uint64_t v, size_t n) {
    uint8_t b[8];
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    Write(b, n);
  }

 private:
  PrinterCB cb_;
  void* arg_;
  uint64_t offset_;
};

// The fixed-buffer output: WriteContextPrinter copies at `offset` and
// advances it. A write that would pass `capacity` copies nothing and sets
// `overflow`, so that a caller that sized the buffer wrongly can tell.
struct WriteContext {
  char* out = nullptr;
  uint32_t capacity = 0;
  uint32_t offset = 0;
  bool overflow = false;
};
void WriteContextPrinter(void* context, const char* bytes, size_t len);

// The growing-string output: `arg` is a std::string, appended to.
void StringPrinter(void* arg, const char* bytes, size_t len);

}  // namespace tyrn::fs::rowfmt
