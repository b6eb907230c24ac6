// The stand-in's own sealing of bytes: AES-256 in GCM mode with a 16-byte
// IV used as it stands and a 16-byte tag, no additional data, laid out as
// IV, ciphertext, tag. Empty input seals to nothing and opens to nothing.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyrn::fs::standin {

inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kIvLen = 16;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kSealOverhead = kIvLen + kTagLen;

// `n` bytes from the system's random source.
std::string RandomBytes(size_t n);

// Seals `plain` under a 32-byte key with a fresh random IV. An empty string
// when the key has the wrong size.
std::string Seal(std::string_view key, std::string_view plain);

// Opens what Seal made; nothing when the key is wrong, the input is short or
// the tag does not verify.
std::optional<std::string> Open(std::string_view key, std::string_view sealed);

std::string HexOf(std::string_view bytes);

}  // namespace tyrn::fs::standin
