// How the stand-in's table servers read a row's payload as put and
// update-and-get requests carry it: the row's key and then its families'
// cell bytes in the order of the row's `families`, checked against the
// row's `crc` (the XOR of the payload's little-endian 32-bit words, counted
// from the payload's start, a last partial word padded with zeros).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

uint32_t RowChecksum(std::string_view payload);

// Reads one row's payload; false, with the reason, when it is malformed.
// Of a JSON table each family's bytes must be one document (or empty, a
// family delete), kept as they are. Without `cells` the families are only
// measured: their ids are kept and their bytes neither copied nor read (for
// a table that keeps no rows).
bool ReadPutRow(const CompressedRow& crow, std::string_view payload, bool json, bool cells,
                PutRowIn* row, std::string* why);

}  // namespace tyrn::fs::standin
