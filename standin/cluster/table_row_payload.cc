#include "standin/cluster/table_row_payload.h"

#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr size_t kWord = 4;

}  // namespace

uint32_t RowChecksum(std::string_view payload) {
  uint32_t x = 0;
  for (size_t at = 0; at < payload.size(); at += kWord) {
    uint32_t w = 0;
    for (size_t i = 0; i < kWord && at + i < payload.size(); i++) {
      w |= static_cast<uint32_t>(static_cast<uint8_t>(payload[at + i])) << (8 * i);
    }
    x ^= w;
  }
  return x;
}

bool ReadPutRow(const CompressedRow& crow, std::string_view payload, bool json, PutRowIn* row,
                std::string* why) {
  if (crow.compressedkeylength() > crow.payloadlength()) {
    *why = "key longer than its payload";
    return false;
  }
  row->key.assign(payload.substr(0, crow.compressedkeylength()));
  if (RowChecksum(payload) != crow.crc()) {
    *why = "checksum does not match";
    return false;
  }
  if (row->key.empty() || CheckKey(row->key)) {
    *why = "key of " + std::to_string(row->key.size()) + " bytes";
    return false;
  }
  row->isDelete = crow.isdelete();
  if (crow.has_timestamp()) row->timestamp = crow.timestamp();
  uint64_t at = crow.compressedkeylength();
  for (const FamilyValueIndex& f : crow.families()) {
    if (f.length() > payload.size() - at) {
      *why = "family lengths pass the payload";
      return false;
    }
    StoredFamily family;
    family.id = f.id();
    family.bytes.assign(payload.substr(at, f.length()));
    at += f.length();
    if (!json && !ReadCells(family.bytes, &family, why)) return false;
    row->families.push_back(std::move(family));
  }
  if (at != payload.size()) {
    *why = "family lengths do not fill the payload";
    return false;
  }
  if (row->isDelete && !row->families.empty()) {
    *why = "a whole-row delete with cells";
    return false;
  }
  return true;
}

}  // namespace tyrn::fs::standin
