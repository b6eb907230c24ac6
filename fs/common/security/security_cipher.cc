// The encryption format of the system, over I/O vectors: IV, ciphertext,
// tag, with AES-256-GCM. Cipher objects are built per call on the stack, so
// any number of threads may encrypt at once.
#include <crypto++/aes.h>
#include <crypto++/gcm.h>

#include <cerrno>
#include <cstring>

#include "fs/common/security/iovec_sink.h"
#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

using Gcm = CryptoPP::GCM<CryptoPP::AES>;

int64_t TotalLength(std::span<const iovec> iov) {
  int64_t n = 0;
  for (const iovec& v : iov) n += static_cast<int64_t>(v.iov_len);
  return n;
}

const uint8_t* Base(const iovec& v) { return static_cast<const uint8_t*>(v.iov_base); }

std::span<const uint8_t> KeyBytes(const Key& key) {
  return {reinterpret_cast<const uint8_t*>(key.key().data()), key.key().size()};
}

iovec OneVector(std::span<const uint8_t> b) { return {const_cast<uint8_t*>(b.data()), b.size()}; }

// Runs the input through a keyed GCM cipher into the output, with no tag:
// the length-preserving forms.
template <class Cipher>
int LengthPreserving(std::span<const uint8_t> key, std::span<const iovec> in, const uint8_t* iv,
                     std::span<const iovec> out) {
  int64_t n = TotalLength(in);
  if (n == 0) return 0;
  if (TotalLength(out) < n) return ENOSPC;
  if (key.size() != Security::kKeyLen || iv == nullptr) return EINVAL;
  try {
    Cipher cipher;
    cipher.SetKeyWithIV(key.data(), key.size(), iv, Security::kIvLen);
    IOVecSink sink(out);
    for (const iovec& v : in) {
      const uint8_t* p = Base(v);
      size_t left = v.iov_len;
      while (left > 0) {
        size_t room = left;
        uint8_t* dst = sink.CreatePutSpace(room);
        if (dst == nullptr || room == 0) return ENOSPC;
        cipher.ProcessData(dst, p, room);
        sink.Put2(dst, room, 0, true);
        p += room;
        left -= room;
      }
    }
  } catch (const std::exception&) {
    return EINVAL;
  }
  return 0;
}

}  // namespace

int Security::Encrypt(std::span<const uint8_t> key, std::span<const iovec> in,
                      std::span<const iovec> out, int* outLen) {
  int64_t n = TotalLength(in);
  if (n == 0) {
    if (outLen != nullptr) *outLen = 0;
    return 0;
  }
  if (TotalLength(out) < n + kOverhead) return ENOSPC;
  if (out[0].iov_len < static_cast<size_t>(kIvLen) || key.size() != kKeyLen || n > kMaxPlainText) {
    return EINVAL;
  }
  auto* iv = static_cast<uint8_t*>(out[0].iov_base);
  GetAndUpdateIV(iv, static_cast<int>(n));
  try {
    Gcm::Encryption enc;
    enc.SetKeyWithIV(key.data(), key.size(), iv, kIvLen);
    auto* sink = new IOVecSink(out, kIvLen);
    CryptoPP::AuthenticatedEncryptionFilter filter(enc, sink, false, kTagLen);
    for (const iovec& v : in) filter.Put(Base(v), v.iov_len);
    filter.MessageEnd();
    if (outLen != nullptr) *outLen = sink->GetTotalBytes() + kIvLen;
  } catch (const std::exception&) {
    return EINVAL;
  }
  return 0;
}

int Security::Decrypt(std::span<const uint8_t> key, std::span<const iovec> in,
                      std::span<const iovec> out, int* outLen) {
  int64_t c = TotalLength(in);
  if (c == 0) {
    *outLen = 0;
    return 0;
  }
  // No encryption is shorter than its IV and tag, or longer than the most
  // one encryption covers.
  if (c < kOverhead || c > kMaxPlainText + kOverhead) return EINVAL;
  if (TotalLength(out) < c - kOverhead) return ENOSPC;
  if (in[0].iov_len <= static_cast<size_t>(kIvLen) || key.size() != kKeyLen) return EINVAL;
  try {
    Gcm::Decryption dec;
    dec.SetKeyWithIV(key.data(), key.size(), Base(in[0]), kIvLen);
    auto* sink = new IOVecSink(out);
    CryptoPP::AuthenticatedDecryptionFilter filter(
        dec, sink, CryptoPP::AuthenticatedDecryptionFilter::MAC_AT_END, kTagLen);
    filter.Put(Base(in[0]) + kIvLen, in[0].iov_len - kIvLen);
    for (const iovec& v : in.subspan(1)) filter.Put(Base(v), v.iov_len);
    filter.MessageEnd();
    if (!filter.GetLastResult()) return EINVAL;
    *outLen = sink->GetTotalBytes();
  } catch (const std::exception&) {
    return EINVAL;
  }
  return 0;
}

int Security::Encrypt(const Key& key, std::span<const iovec> in, std::span<const iovec> out,
                      int* outLen) {
  return Encrypt(KeyBytes(key), in, out, outLen);
}

int Security::Encrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                      std::span<uint8_t> out, int* outLen) {
  iovec i = OneVector(in), o = OneVector(out);
  return Encrypt(key, {&i, 1}, {&o, 1}, outLen);
}

int Security::Encrypt(const Key& key, std::span<const uint8_t> in, std::span<uint8_t> out,
                      int* outLen) {
  return Encrypt(KeyBytes(key), in, out, outLen);
}

int Security::Decrypt(const Key& key, std::span<const iovec> in, std::span<const iovec> out,
                      int* outLen) {
  return Decrypt(KeyBytes(key), in, out, outLen);
}

int Security::Decrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                      std::span<uint8_t> out, int* outLen) {
  iovec i = OneVector(in), o = OneVector(out);
  return Decrypt(key, {&i, 1}, {&o, 1}, outLen);
}

int Security::Decrypt(const Key& key, std::span<const uint8_t> in, std::span<uint8_t> out,
                      int* outLen) {
  return Decrypt(KeyBytes(key), in, out, outLen);
}

int Security::LPEncrypt(std::span<const uint8_t> key, std::span<const iovec> in, const uint8_t* iv,
                        std::span<const iovec> out) {
  return LengthPreserving<Gcm::Encryption>(key, in, iv, out);
}

int Security::LPDecrypt(std::span<const uint8_t> key, std::span<const iovec> in, const uint8_t* iv,
                        std::span<const iovec> out) {
  return LengthPreserving<Gcm::Decryption>(key, in, iv, out);
}

int Security::LPEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                        const uint8_t* iv, std::span<uint8_t> out) {
  iovec i = OneVector(in), o = OneVector(out);
  return LPEncrypt(key, {&i, 1}, iv, {&o, 1});
}

int Security::LPEncrypt(const Key& key, std::span<const uint8_t> in, const uint8_t* iv,
                        std::span<uint8_t> out) {
  return LPEncrypt(KeyBytes(key), in, iv, out);
}

int Security::LPDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> in,
                        const uint8_t* iv, std::span<uint8_t> out) {
  iovec i = OneVector(in), o = OneVector(out);
  return LPDecrypt(key, {&i, 1}, iv, {&o, 1});
}

int Security::LPDecrypt(const Key& key, std::span<const uint8_t> in, const uint8_t* iv,
                        std::span<uint8_t> out) {
  return LPDecrypt(KeyBytes(key), in, iv, out);
}

}  // namespace tyrn::fs
