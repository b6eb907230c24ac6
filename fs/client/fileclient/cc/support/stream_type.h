// What an open stream of the C front ends admits, as two bits: bit 0
// (value 1) reads, bit 1 (value 2) writes and flushes.
#pragma once

namespace tyrn::fs {

enum hdfsStreamType {
  UNINITIALIZED = 0,
  INPUT_STREAM = 1,
  OUTPUT_STREAM = 2,
  READ_WRITE_STREAM = 3,
};

inline bool AdmitsReads(hdfsStreamType t) { return (t & INPUT_STREAM) != 0; }
inline bool AdmitsWrites(hdfsStreamType t) { return (t & OUTPUT_STREAM) != 0; }

}  // namespace tyrn::fs
