// The schema a TableState caches: what the last column-family listing of
// the table said, indexed by name and id. A loaded schema is never changed
// in place; a refresh builds new tables, arrays and shared records. Guarded
// by the table lock; the loaded flag and version are also read without it
// as a hint.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/hash_table.h"
#include "fs/proto/table_schema.pb.h"

namespace tyrn::fs {

struct TableState::Schema {
  using NameToIndex = HashTable<const char*, const SchemaFamily*>;
  using IdToIndex = HashTable<int, const SchemaFamily*>;

  ~Schema();
  // Drops everything loaded; the shared records lose the schema's
  // reference.
  void Clear();

  std::atomic<bool> schemaLoaded_{false};
  std::atomic<uint64_t> schemaVersion_{0};
  // The serialized listing.
  std::string serializedSchema_;
  // Keys are the names inside schemaFamily_. None without families.
  std::unique_ptr<NameToIndex> cfNameToSchema_;
  std::unique_ptr<IdToIndex> cfIdToSchema_;
  std::unique_ptr<SchemaFamily[]> schemaFamily_;
  uint32_t schemaFamilySize_ = 0;
  // JSON tables with families only; one reference each held here.
  IdToJsonPathRC* cfIdToJsonPath_ = nullptr;
  JsonPathToIdRC* jsonPathToId_ = nullptr;
  sortedCFIdsAndCompRC* sortedCFIdsAndCompTypes_ = nullptr;
};

}  // namespace tyrn::fs
