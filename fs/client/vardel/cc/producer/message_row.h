// The stored bytes of a batch's message row, written straight from its
// records: the same bytes as the document {"m": [{"k": key, "v": value}...],
// "c": count, "p": client id} that the table's JSON path would store, but
// without a document, a field or a value object per message.
//
// The bytes follow the stored document format for a root without a row
// time whose fields carry placeholder times: the root header, the root's
// fields in key order with their order numbers as they were set (list,
// count, client id), each message an array element with an associative
// index derived from its position. A writer is built once from the field
// names and is then read-only, so any thread may use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class Arena;
class VardelInternalDefaults;
struct RecordCallbackCtx;
namespace rowfmt {
class Document;
}

// The same row as a document in `arena`, for a table whose families the
// writer below cannot write straight. Null when the arena is exhausted.
rowfmt::Document* BuildMessageDocument(const VardelInternalDefaults& names,
                                       const RecordCallbackCtx* records, uint32_t n,
                                       std::string_view clientId, Arena* arena);

class MessageRowWriter {
 public:
  // The writer of the process's field names.
  static const MessageRowWriter& ForProcess();

  explicit MessageRowWriter(const VardelInternalDefaults& names);

  // Whether the names can be written straight: each is empty or one plain
  // field name, and no two of one node repeat. Otherwise the row must take
  // the document path.
  bool usable() const { return usable_; }
  // Whether `component`, the first component of another family's path,
  // names a field of the row's root (the row would then be split).
  bool RootHasField(std::string_view component) const;
  // Whether the row holds the list of messages.
  bool HasList() const { return root_[kList].present; }

  // The uncompressed row of the `n` records chained from `records`; with
  // `listBody`, also the size of its list of messages, for WriteSized.
  uint64_t Size(const RecordCallbackCtx* records, uint32_t n, std::string_view clientId,
                uint64_t* listBody = nullptr) const;
  // Writes exactly Size() bytes at `out`.
  void Write(const RecordCallbackCtx* records, uint32_t n, std::string_view clientId,
             char* out) const;
  // The same, with the list size that Size gave for these records.
  void WriteSized(const RecordCallbackCtx* records, uint32_t n, std::string_view clientId,
                  uint64_t listBody, char* out) const;
  // The stored bytes of a message's heads for one pair of key and value
  // lengths, which the messages of a batch mostly share.
  struct Heads {
    static constexpr size_t kMax = 96;
    uint32_t keySz = 0;
    uint32_t valueSz = 0;
    bool valid = false;
    uint64_t body = 0;
    uint8_t element[kMax];
    uint8_t key[kMax];
    uint8_t value[kMax];
    uint8_t elementLen = 0;
    uint8_t keyLen = 0;
    uint8_t valueLen = 0;
  };
  // Sizes the list of one batch a message at a time, so that a flush can
  // walk its batches side by side: their records lie apart in memory, and
  // the walks' loads then overlap.
  struct ListSizer {
    explicit ListSizer(uint32_t n) : n(n) {}
    Heads heads;
    uint64_t size = 1;  // the end of the list
    uint32_t position = 0;
    uint32_t n;
  };
  // Adds the message of `c`, the next of the batch, to the list's size.
  void AddMessage(ListSizer* sizer, const RecordCallbackCtx* c) const;
  // The row's size for a list of `listBody` bytes.
  uint64_t RowSize(uint64_t listBody, std::string_view clientId) const;

  // The row in `arena`, compressed by `compression` (a family's client
  // compression type) as the table's JSON path compresses it; empty when the
  // arena gives no room.
  StringRef Encode(const RecordCallbackCtx* records, uint32_t n, std::string_view clientId,
                   uint32_t compression, Arena* arena) const;

 private:
  // A field of the root, in the order the document path sets them.
  enum RootField : uint8_t { kList, kCount, kClient };
  struct Field {
    std::string name;
    uint32_t order = 0;
    bool present = false;
  };

  // Index bytes of an element, by list length and position.
  struct Index {
    uint8_t bytes[23];
    uint8_t len = 0;
  };
  // Lists up to this long take their index bytes from a table.
  static constexpr uint32_t kTabledList = 64;
  // Heads hold names up to this long.
  static constexpr size_t kMaxFastName = 48;

  // Sets *h for a message of these lengths unless it holds them already.
  void FillHeads(uint32_t keySz, uint32_t valueSz, Heads* h) const;
  Index IndexOf(uint32_t position, uint32_t n) const;
  static Index ComputeIndex(uint32_t position, uint32_t n);
  uint64_t ListBodySize(const RecordCallbackCtx* records, uint32_t n) const;
  char* WriteMessages(const RecordCallbackCtx* records, uint32_t n, char* out) const;
  uint64_t RootFieldSize(RootField f, uint64_t listBody, std::string_view clientId) const;
  char* WriteRootField(RootField f, const RecordCallbackCtx* records, uint32_t n, uint64_t listBody,
                       std::string_view clientId, char* out) const;

  bool usable_ = true;
  Field root_[3];
  // The root's fields in the order they are stored: by key bytes.
  RootField stored_[3] = {kList, kCount, kClient};
  Field key_;
  Field value_;
  // Whether the key comes before the value in a message: by key bytes.
  bool keyFirst_ = true;
  // The stored time descriptors: of the root (created, updated and
  // deleted at the placeholder time) and of a field (created and updated).
  uint8_t rootTime_ = 0;
  uint8_t fieldTime_ = 0;
  // Index bytes by position, for lists of up to kTabledList elements.
  std::vector<Index> indexTable_;
};

}  // namespace tyrn::fs
