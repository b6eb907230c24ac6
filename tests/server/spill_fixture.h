// What the spill tests share: a schema of given families, a spill written
// into a byte string through every region the writer hands out, and a
// reader of the key index's blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/proto/table_schema.pb.h"
#include "fs/server/db/ldb/write_region.h"
#include "fs/server/db/spill.h"
#include "fs/server/db/spill_writer.h"

namespace tyrn::fs::testing {

class TestSchema : public TableSchemaBase {
 public:
  // A family kept in memory, or compressed with `compression` (FCT_OFF: not).
  void AddFamily(int id, bool inMemory, FileCompressionType compression);
  void RemoveFamily(int id) { families_.erase(id); }
  const SchemaFamily* FindFamily(int familyId) const override;
  bool ClientCompression() const override { return clientCompression_; }

  bool clientCompression_ = false;

 private:
  std::map<int, SchemaFamily> families_;
};

struct WrittenSpill {
  int err = 0;
  std::string file;  // bytes never written are zero
  std::vector<SpillWriteRegion> regions;
};

// Drives the writer from UpdateSpillFid to writeDone, reporting
// `blocksPerFlush` physical blocks at each needFlush.
WrittenSpill WriteSpill(SpillWriter* writer, const FidMsg& fid, uint64_t blocksPerFlush = 0);

struct Block {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<uint32_t> restarts;
  bool ok = false;
};

// Decodes one block of the key-index format, checking that shared is 0 at
// each restart point.
Block DecodeBlock(std::string_view bytes);

// Every (key, key entry) of a key index, through its index block; empty
// and failed when a handle, a block or the key order is wrong.
struct KeyIndex {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> indexKeys;
  bool ok = false;
};
KeyIndex ReadKeyIndex(std::string_view keyIndex, uint32_t ldbIdxLength);

FidMsg MakeFid(uint32_t cid, uint32_t cinum, uint32_t uniq);
std::string Hex(std::string_view bytes);

}  // namespace tyrn::fs::testing
