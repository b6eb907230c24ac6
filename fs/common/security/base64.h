// Base64 with the standard alphabet and "=" padding, no line breaks, for the
// entries of ticket and key files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tyrn::fs {

// 4 * ceil(n / 3).
constexpr size_t Base64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

// Writes Base64EncodedSize(in.size()) characters; `out` must hold them.
void Base64Encode(std::span<const uint8_t> in, uint8_t* out);
// Decodes, skipping characters outside the alphabet and stopping at the
// first "="; returns the number of bytes written, at most
// in.size() * 3 / 4, which `out` must hold.
size_t Base64Decode(std::span<const uint8_t> in, uint8_t* out);

}  // namespace tyrn::fs
