// The entry encoding of ticket and key files: the record sealed under the
// key-file key, in Base64.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/common/security/base64.h"
#include "fs/common/security/keyfile_key.h"
#include "fs/common/security/security.h"

namespace tyrn::fs {
namespace {

// The key-file key for the length of one call, wiped afterwards.
struct ScopedKeyFileKey {
  uint8_t bytes[Security::kKeyLen];
  int err = GetKeyFileKey(bytes);
  ~ScopedKeyFileKey() { explicit_bzero(bytes, sizeof bytes); }
};

}  // namespace

int Security::GetEncodedLengthForKeyFileData(int dataLen) {
  if (dataLen <= 0) return 0;
  return static_cast<int>(Base64EncodedSize(static_cast<size_t>(dataLen) + kOverhead));
}

int Security::GetDecodedLengthForKeyFileData(std::span<const uint8_t> encoded) {
  if (encoded.size() < 2 || encoded.size() > static_cast<size_t>(INT32_MAX)) return -kOverhead;
  int m = static_cast<int>(encoded.size());
  int n = m / 4 * 3;
  if (encoded[m - 1] == '=') n--;
  if (encoded[m - 2] == '=') n--;
  return n - kOverhead;
}

int Security::EncodeDataForWritingToKeyFile(std::span<const uint8_t> data, std::span<uint8_t> out,
                                            int* encodedLength) {
  if (data.size() > static_cast<size_t>(kMaxPlainText)) return EINVAL;
  int need = GetEncodedLengthForKeyFileData(static_cast<int>(data.size()));
  if (static_cast<int64_t>(out.size()) < need) return ENOSPC;
  ScopedKeyFileKey key;
  if (key.err != 0) return key.err;
  std::vector<uint8_t> sealed(GetEncryptedSize(static_cast<int>(data.size())));
  int sealedLen = 0;
  if (int err = Encrypt(key.bytes, data, sealed, &sealedLen)) return err;
  Base64Encode({sealed.data(), static_cast<size_t>(sealedLen)}, out.data());
  *encodedLength = static_cast<int>(Base64EncodedSize(sealedLen));
  return 0;
}

int Security::DecodeDataFromKeyFile(std::span<const uint8_t> encoded, std::span<uint8_t> out,
                                    int* decodedLength) {
  if (encoded.size() > static_cast<size_t>(GetEncodedLengthForKeyFileData(kMaxPlainText))) {
    return EINVAL;
  }
  int plain = GetDecodedLengthForKeyFileData(encoded);
  // Too short to hold an IV, a tag and a byte between them.
  if (plain <= 0) return EINVAL;
  if (static_cast<int64_t>(out.size()) < plain) return ENOSPC;
  ScopedKeyFileKey key;
  if (key.err != 0) return key.err;
  std::vector<uint8_t> sealed(encoded.size() * 3 / 4);
  size_t n = Base64Decode(encoded, sealed.data());
  // Skipped characters may leave less than the text promised.
  if (n <= static_cast<size_t>(kOverhead)) return EINVAL;
  return Decrypt(key.bytes, std::span<const uint8_t>(sealed.data(), n), out, decodedLength);
}

}  // namespace tyrn::fs
