#include "standin/cluster/table_row_payload.h"

#include "standin/cluster/fs_blocks.h"
#include "standin/cluster/table_json_check.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

uint32_t RowChecksum(std::string_view payload) { return BlockCrc(payload, 0); }

bool ReadPutRow(const CompressedRow& crow, std::string_view payload, bool json, bool cells,
                PutRowIn* row, std::string* why) {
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
  row->families.reserve(static_cast<size_t>(crow.families_size()));
  for (const FamilyValueIndex& f : crow.families()) {
    if (f.length() > payload.size() - at) {
      *why = "family lengths pass the payload";
      return false;
    }
    StoredFamily& family = row->families.emplace_back();
    family.id = f.id();
    if (cells) {
      family.bytes.assign(payload.substr(at, f.length()));
      if (json) {
        // An empty part deletes the family.
        if (!family.bytes.empty()) {
          JsonPartFacts facts;
          if (!CheckJsonPart(family.bytes, &facts, why)) return false;
          row->messageCount = crow.families_size() == 1 ? facts.count : 0;
          family.plainJson = facts.plain;
        }
      } else if (!ReadCells(family.bytes, &family, why)) {
        return false;
      }
    }
    at += f.length();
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
