// A row of a JSON table as callers see it: a row key and the row's Document,
// both living in the caller's arena. Callers build records to put them, JSON
// gets and scans return them, and a record can wrap a sub-document that has
// no record of its own (make it with no key and no document, then set
// jsonDoc_).
//
// A record owns nothing: the key bytes must outlive it, and its document and
// the arrays that getArray and getArrayAndSize return are freed with the
// arena. One thread at a time, like the arena.
//
// Every name is a field path (a.b[2].c) given as bytes without terminator.
// A name is valid when its data pointer is non-null and its size is neither
// 0 nor above 2^32 - 1; with an invalid name writes do nothing, pointer reads
// answer null and the other reads EINVAL with the output untouched. A record
// without a document behaves the same way for every name.
//
// Writing a record to a table (a put or a conditional put) splits its
// document across the table's column families: each family's subtree is
// detached from the record's document, which afterwards holds only what the
// default family stores. Read the record again, or keep a copy, if the whole
// document is needed after the write.
#pragma once

#include <cstdint>
#include <string>

#include "fs/common/rowfmt/doc.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs::rowfmt {

class JsonRecord : public JsonRecordBase {
 public:
  // The key is referenced, not copied. With `init` a new empty document
  // (root when `isRoot`; an array when `isArray`, else a map) comes from
  // `arena`; without it the record has none.
  JsonRecord(const char* key, uint32_t keyLen, Arena* arena, bool isRoot, bool isArray, bool init);
  // Frees nothing: the document belongs to the arena.
  ~JsonRecord() override;

  int64_t getTimeStamp() override;
  void set(const StringRef& field, const unsigned char* bytes, uint32_t len) override;
  void set(const StringRef& field, int64_t v) override;
  void set(const StringRef& field, bool v) override;
  void set(const StringRef& field, std::string& v) override;
  void set(const StringRef& field, StringRef& v) override;
  // Sets the sub-record's document as a map value at the path, its
  // back-reference (jsonCtx_) pointing at `sub`. The document is shared,
  // not copied: `sub` keeps its own lifetime.
  void set(const StringRef& field, JsonRecordBase* sub) override;
  void setArray(const StringRef& field, JsonValue** values, int count) override;
  JsonValue* getValue(const StringRef& field) override;
  BinaryValue* getBytes(const StringRef& field) override;
  StringValue* getString(const StringRef& field) override;
  int getLong(const StringRef& field, int64_t& v) override;
  int getBoolean(const StringRef& field, bool& v) override;
  int getArraySize(const StringRef& field, int& n) override;
  // The values of the array at the path, in index order, in an array from
  // the record's arena; null for a missing path, a field that is not an
  // array, or an empty array.
  JsonValue** getArray(const StringRef& field) override;
  // The same with the element count in `n` (0 for an empty array; left
  // untouched when the path holds no array).
  JsonValue** getArrayAndSize(const StringRef& field, int& n) override;
  // A name with null data and size 0 marks the whole document deleted
  // (answers 0); null data with another size is EINVAL; every other name
  // removes the field at its path.
  int deleteField(const StringRef& field) override;
  void destroy() override;
  void print(bool detail) override;

  StringRef* getKey() { return &rowkey_; }
  Document* getDocument() const { return jsonDoc_; }

  // Not owned.
  StringRef rowkey_;
  // Null while the record has no document.
  Document* jsonDoc_ = nullptr;
  // Where the document and the returned arrays come from. The base's
  // member of the same name stays null.
  Arena* userArena_ = nullptr;

 private:
  // The document when `field` is a valid name, else null.
  Document* DocFor(const StringRef& field) const;
  // The values of `arr`'s children in a new array of `count` entries.
  JsonValue** ElementsOf(const Document* arr, uint32_t count);
};

}  // namespace tyrn::fs::rowfmt
