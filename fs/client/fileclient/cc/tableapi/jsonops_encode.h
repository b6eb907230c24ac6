// How the JSON operations split a record into the parts its table's
// families store, and the tables they read to do it. For the JSON
// operations and the stream producer's message rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/common/rowfmt/jsonrecord.h"

namespace tyrn::fs {

class Arena;
class FenClient;
class Inode;
class TableState;

// The table's JSON state, its schema loaded once when it has none yet: null
// only without an inode.
TableState* JsonTableOf(Inode* inode, FenClient* client);

// Splits the record's document into one part per family the document sets
// or deletes, in ascending family id, each compressed by its family's
// client compression type; the parts live in `arena` and detach the
// families' subtrees from the document. 0, or the error (printed): EINVAL
// for a missing record, document or split, or the schema's error.
int EncodeJsonRecord(Inode* inode, FenClient* client, Arena* arena, rowfmt::JsonRecord* rec,
                     std::vector<PerCFRowCol>* parts);
// The same for a document built in `arena`.
int EncodeJsonDocument(Inode* inode, FenClient* client, Arena* arena, rowfmt::Document* doc,
                       std::vector<PerCFRowCol>* parts);

// A family that the split above considers, with its document path and
// client compression type.
struct JsonFamily {
  uint32_t id = 0;
  std::string path;
  uint32_t compression = 0;
};
// The families EncodeJsonDocument splits a document into, in its order; 0,
// or the error (printed) that it would return.
int JsonFamiliesOf(Inode* inode, FenClient* client, std::vector<JsonFamily>* families);

}  // namespace tyrn::fs
