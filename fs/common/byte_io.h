// Bounds-checked reading and writing of byte layouts: frames, headers,
// stored formats, files. Every read or write past the end fails without
// touching memory outside the span, and the failure is sticky, so a parser
// can read a whole record and test ok() once.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tyrn::fs {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}
  explicit ByteReader(std::string_view s) : ByteReader(s.data(), s.size()) {}

  // False once any read failed.
  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }

  uint8_t U8() { return Take<uint8_t>(1, false); }
  uint16_t U16le() { return Take<uint16_t>(2, false); }
  uint32_t U32le() { return Take<uint32_t>(4, false); }
  uint64_t U64le() { return Take<uint64_t>(8, false); }
  uint16_t U16be() { return Take<uint16_t>(2, true); }
  uint32_t U32be() { return Take<uint32_t>(4, true); }
  uint64_t U64be() { return Take<uint64_t>(8, true); }
  int32_t I32le() { return static_cast<int32_t>(U32le()); }
  int64_t I64le() { return static_cast<int64_t>(U64le()); }

  // The next n bytes, or an empty span (and failure) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!Have(n)) return {};
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::string_view Text(size_t n) {
    auto b = Bytes(n);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  // Copies n bytes into out; fails and leaves out alone when fewer remain.
  bool CopyTo(void* out, size_t n) {
    if (!Have(n)) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) { return Bytes(n).size() == n && ok_; }
  // Moves to an absolute offset, which may be the end.
  bool Seek(size_t offset) {
    if (offset > data_.size()) return Fail();
    pos_ = offset;
    return ok_;
  }
  std::span<const uint8_t> Rest() { return Bytes(remaining()); }
  // Marks the input bad, e.g. for a value out of its range.
  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  bool Have(size_t n) {
    if (!ok_ || n > remaining()) return Fail();
    return true;
  }
  template <class T>
  T Take(size_t n, bool bigEndian) {
    if (!Have(n)) return 0;
    T v = 0;
    for (size_t i = 0; i < n; i++) {
      size_t shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      v |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << shift);
    }
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Writes into a caller's fixed buffer.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}
  ByteWriter(void* out, size_t size) : out_(static_cast<uint8_t*>(out), size) {}

  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }
  size_t remaining() const { return out_.size() - pos_; }
  // What has been written so far.
  std::span<uint8_t> written() const { return out_.first(pos_); }

  bool U8(uint8_t v) { return Put(v, 1, false); }
  bool U16le(uint16_t v) { return Put(v, 2, false); }
  bool U32le(uint32_t v) { return Put(v, 4, false); }
  bool U64le(uint64_t v) { return Put(v, 8, false); }
  bool U16be(uint16_t v) { return Put(v, 2, true); }
  bool U32be(uint32_t v) { return Put(v, 4, true); }
  bool U64be(uint64_t v) { return Put(v, 8, true); }

  bool Bytes(const void* data, size_t n) {
    if (!Have(n)) return false;
    if (n > 0) std::memcpy(out_.data() + pos_, data, n);
    pos_ += n;
    return true;
  }
  bool Bytes(std::span<const uint8_t> b) { return Bytes(b.data(), b.size()); }
  bool Text(std::string_view s) { return Bytes(s.data(), s.size()); }
  bool Zeros(size_t n) {
    if (!Have(n)) return false;
    std::memset(out_.data() + pos_, 0, n);
    pos_ += n;
    return true;
  }
  // Overwrites already written bytes, e.g. a length known only at the end.
  bool PatchU32le(size_t at, uint32_t v) { return Patch(at, v, 4, false); }
  bool PatchU32be(size_t at, uint32_t v) { return Patch(at, v, 4, true); }
  bool PatchU16le(size_t at, uint16_t v) { return Patch(at, v, 2, false); }

 private:
  bool Have(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  static void Store(uint8_t* p, uint64_t v, size_t n, bool bigEndian) {
    for (size_t i = 0; i < n; i++) {
      size_t shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      p[i] = static_cast<uint8_t>(v >> shift);
    }
  }
  bool Put(uint64_t v, size_t n, bool bigEndian) {
    if (!Have(n)) return false;
    Store(out_.data() + pos_, v, n, bigEndian);
    pos_ += n;
    return true;
  }
  bool Patch(size_t at, uint64_t v, size_t n, bool bigEndian) {
    if (!ok_ || at > pos_ || n > pos_ - at) {
      ok_ = false;
      return false;
    }
    Store(out_.data() + at, v, n, bigEndian);
    return true;
  }

  std::span<uint8_t> out_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends to a growing string, for records whose size is not known ahead.
class ByteBuilder {
 public:
  void U8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void U16le(uint16_t v) { Put(v, 2, false); }
  void U32le(uint32_t v) { Put(v, 4, false); }
  void U64le(uint64_t v) { Put(v, 8, false); }
  void U16be(uint16_t v) { Put(v, 2, true); }
  void U32be(uint32_t v) { Put(v, 4, true); }
  void U64be(uint64_t v) { Put(v, 8, true); }
  void Bytes(const void* data, size_t n) { buf_.append(static_cast<const char*>(data), n); }
  void Text(std::string_view s) { buf_.append(s); }

  const std::string& str() const { return buf_; }
  std::string Release() { return std::move(buf_); }
  size_t size() const { return buf_.size(); }

 private:
  void Put(uint64_t v, size_t n, bool bigEndian) {
    for (size_t i = 0; i < n; i++) {
      size_t shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
      buf_.push_back(static_cast<char>(v >> shift));
    }
  }
  std::string buf_;
};

}  // namespace tyrn::fs
