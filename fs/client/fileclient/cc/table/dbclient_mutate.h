// The single-row mutations that a table server reads, changes and writes in
// one request: check-and-put (procedure 5), append (6) and increment (4).
// FenClient::DBCheckAndPutRPC, DBAppendRPC and DBIncrementRPC share one
// sender (dbclient_mutate.cc); these helpers format and check what they
// carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class IncrementRequest;
class IncrementResponse;

// The checksum of a check-and-put's mutation: the key's bytes followed by
// the encoded row's as one stream, XOR of its little-endian 32-bit words,
// the last partial word padded with zeros.
uint32_t CheckAndPutChecksum(StringRef key, const char* row, size_t rowLen);

// 0 when a good increment reply answers each amount with one cell, else
// EPROTO (the reply must not reach the increment object).
int CheckIncrementReply(const IncrementRequest& req, const IncrementResponse& resp);

}  // namespace tyrn::fs
