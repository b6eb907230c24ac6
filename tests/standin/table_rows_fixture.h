// Rows for the stand-in's table procedures written by hand, as a client's
// encoder writes them: one family's cell bytes, family deletes, the row
// checksum, and the put request that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs::standin::testing {

inline constexpr int32_t kFamily = 1;

inline void Le(std::string* out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) out->push_back(static_cast<char>(v >> (8 * i)));
}

// The items of column `q`, one value per version, newest first.
inline std::string Column(const std::string& q,
                          const std::vector<std::pair<int64_t, std::string>>& vals) {
  std::string b;
  Le(&b, q.size(), 2);
  b += q;
  for (size_t i = 0; i < vals.size(); i++) {
    b.push_back(static_cast<char>(i + 1 == vals.size() ? 0x90 : 0x10));
    Le(&b, static_cast<uint64_t>(vals[i].first), 8);
    Le(&b, vals[i].second.size(), 1);
    b += vals[i].second;
  }
  return b;
}

// One family's cells: the single column `q`.
inline std::string Cells(const std::string& q,
                         const std::vector<std::pair<int64_t, std::string>>& vals) {
  std::string b = "\x84";
  b += Column(q, vals);
  return b;
}

// A family delete at `ts`: every version at or below it goes.
inline std::string FamilyDelete(int64_t ts) {
  std::string b = "\x81";
  Le(&b, static_cast<uint64_t>(ts), 8);
  return b;
}

inline uint32_t Xor(const std::string& p) {
  uint32_t x = 0;
  for (size_t i = 0; i < p.size(); i++) {
    x ^= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * (i % 4));
  }
  return x;
}

struct Row {
  std::string key;
  std::string cells;  // of `family`; empty: none
  bool wholeRowDelete = false;
  int64_t deleteTs = 0;
  int32_t family = kFamily;
};

// The put request of `rows`, checksums right, without credentials; the rows'
// payloads go to *data.
inline PutRequest PutOf(const FidMsg& tablet, uint64_t schemaVersion, const std::vector<Row>& rows,
                        std::string* data) {
  PutRequest in;
  *in.mutable_tablet() = tablet;
  in.set_schemaversion(schemaVersion);
  for (const Row& r : rows) {
    CompressedRow* c = in.add_compressedrows();
    std::string payload = r.key + r.cells;
    c->set_payloadlength(static_cast<uint32_t>(payload.size()));
    c->set_compressedkeylength(static_cast<uint32_t>(r.key.size()));
    c->set_crc(Xor(payload));
    if (r.wholeRowDelete) {
      c->set_isdelete(true);
      c->set_timestamp(r.deleteTs);
    }
    if (!r.cells.empty()) {
      c->add_families()->set_id(r.family);
      c->mutable_families(0)->set_length(static_cast<uint32_t>(r.cells.size()));
    }
    *data += payload;
  }
  return in;
}

}  // namespace tyrn::fs::standin::testing
