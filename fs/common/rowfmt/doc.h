// A JSON document in memory: a tree of Document nodes (the root and every
// nested map or array) whose children are fields (DocKeyValue), each with a
// typed value (DocValue). The tree lives in one Arena and is never freed
// piece by piece; a parsed document points into its input buffer, which
// must outlive it. A removed field leaves a null child slot.
//
// The mutators (set, setArray, setDelete, deleteField) take field paths
// (a.b[2].c); they stamp the placeholder time on what they touch. The
// binary form is written by RowColSerialize and read by ParseFromRowCol.
// A lazily parsed root must be decoded (EnsureFullyDecoded) before its
// fields are used. One thread at a time; nothing here locks.
#pragma once

#include <cstdint>
#include <string>

#include "fs/common/rowfmt/doc_context.h"
#include "fs/common/rowfmt/doc_descriptors.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/rowfmt/field_path.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/time_desc.h"

namespace tyrn::fs {
class RowIndexHeader;
}

namespace tyrn::fs::rowfmt {

class JsonKeyValue {
 public:
  StringRef fieldKey;
  JsonValue* jsonvalue = nullptr;
  virtual ~JsonKeyValue() = default;
};

// One field: of a map (with a key and an order number) or of an array
// (with an index descriptor).
class DocKeyValue : public JsonKeyValue {
 public:
  static DocKeyValue* Alloc(Arena* arena, bool isArrayElement);

  // A map field takes the key (not copied); an array element takes the
  // key's digits as an absolute position.
  void SetKeyValue(const char* key, uint32_t len, DocValue* value);
  void SetArrayAbsIndexAndValue(uint32_t position, DocValue* value);
  void SetArrayKeyValue(ArrayIndexDescriptor* descriptor, DocValue* value);
  void SetValue(DocValue* value) { value_ = value; }
  // A new value pointing at the document: an array for an array element.
  void SetDocument(Document* document);

  // Map fields by key, bytewise then by length; array elements by index.
  int CompareKey(const DocKeyValue* other) const;
  // A strict order with removed (null) fields first.
  static bool Comparator(const DocKeyValue* a, const DocKeyValue* b);

  DocKeyValue* CopyToArena(Arena* arena) const;
  void ToString(char* buf, uint32_t len, uint32_t* offset, bool detail) const;
  void printOrder() const;

  uint32_t GetValueSize(DocumentSerializeContext* ctx);
  uint32_t GetRowColSerializedSize(DocumentSerializeContext* ctx);
  int RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx);
  int ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx);

  // A NULL field with a delete time and no create time.
  bool IsDeleteMarker() const;

  Arena* arena_ = nullptr;
  bool isArrayElement_ = false;
  const char* key_ = nullptr;
  uint32_t keySize_ = 0;
  uint32_t orderOfField_ = 0;
  ArrayIndexDescriptor* arrayIndexDescriptor_ = nullptr;
  DocValue* value_ = nullptr;
  uint32_t valueSize_ = 0;
  uint32_t size_ = 0;
  KeyValueSizeDescriptor sizeDescriptor_;
  TimeDescriptor timeDescriptor_;
  // Low bytes of a DATE, TIME, TIMESTAMP or INTERVAL value, from the size
  // pass.
  uint8_t numValueBytes_ = 0;
};

class Document : public JsonRecordBase {
 public:
  static Document* Alloc(Arena* arena, bool isRoot, bool isArray);

  // Children.
  void AppendElement(DocKeyValue* child, bool setOrderOfField);
  uint32_t NumChildren() const { return numChild_; }
  int FindElement(const char* key, uint32_t len) const;
  int FindElement(uint32_t index) const;
  int FindElementInArray(uint32_t index) const;
  int FindElementInArray(const ArrayIndexDescriptor* descriptor) const;
  DocKeyValue* GetKeyValueAt(const DocKeyValue* field, bool* badPath) const;
  DocKeyValue* GetKeyValueAtIndex(uint32_t i) const { return child_[i]; }
  void SetKeyValueAtIndex(uint32_t i, DocKeyValue* kv) { child_[i] = kv; }
  DocKeyValue* GetKeyValueAtOrderIndex(uint32_t order) const;
  // Whether any child slot is in use.
  bool HasFields() const;

  // Path reads.
  DocValue* GetValueAtPath(const char* path, uint32_t len);
  DocValue* GetValueAtPath(JsonFieldNameParser* parser);
  DocKeyValue* GetKeyValueAtPath(const char* path, uint32_t len);
  DocKeyValue* GetKeyValueAtPath(JsonFieldNameParser* parser);
  DocKeyValue* GetMutableKeyValueAtPath(const char* path, uint32_t len) {
    return GetKeyValueAtPath(path, len);
  }
  DocKeyValue* GetMutableKeyValueAtPath(JsonFieldNameParser* parser) {
    return GetKeyValueAtPath(parser);
  }

  // Path writes. Where the path continues through a field of another kind,
  // set and setDelete replace its value with a node of the right kind, and
  // DeleteElement does nothing.
  void createOrInsertElement(JsonFieldNameParser* parser, DocValue* value);
  int AddElement(JsonFieldNameParser* parser, DocValue* value);
  void setDelete(JsonFieldNameParser* parser, DocValue* value);
  void setDelete(const StringRef& field);
  int DeleteElement(JsonFieldNameParser* parser);

  // JsonRecordBase.
  int64_t getTimeStamp() override { return 0; }
  void set(const StringRef& field, const unsigned char* bytes, uint32_t len) override;
  void set(const StringRef& field, signed char v);
  void set(const StringRef& field, int64_t v) override;
  void set(const StringRef& field, bool v) override;
  void set(const StringRef& field, std::string& v) override;
  void set(const StringRef& field, StringRef& v) override;
  void set(const StringRef& field, Document* v);
  void set(const StringRef& field, JsonRecordBase* v) override;
  // Sets any value at the path.
  void set(const StringRef& field, DocValue* v);
  void setArray(const StringRef& field, DocValue** values, int count);
  void setArray(const StringRef& field, JsonValue** values, int count) override;
  JsonValue* getValue(const StringRef& field) override;
  BinaryValue* getBytes(const StringRef& field) override;
  StringValue* getString(const StringRef& field) override;
  int getInt8(const StringRef& field, int8_t& v);
  int getLong(const StringRef& field, int64_t& v) override;
  int getBoolean(const StringRef& field, bool& v) override;
  int getArraySize(const StringRef& field, int& n) override;
  JsonValue** getArray(const StringRef&) override { return nullptr; }
  JsonValue** getArrayAndSize(const StringRef&, int&) override { return nullptr; }
  Document* getArrayDoc(const StringRef& field);
  int deleteField(const StringRef& field) override;
  void destroy() override {}
  void print(bool detail) override;

  void SortChildren();
  void SortRecursive();
  bool Equals(const Document* other) const;
  Document* CopyToArena(Arena* arena) const;
  int ValidateNoAbsIndex() const;
  void ToString(char* buf, uint32_t len, uint32_t* offset, bool detail) const;
  void printChildOrder() const;
  // 0 when no map in the tree repeats an order number, 1 otherwise.
  static int ValidateOrderOfField(const Document* doc);

  // Binary form. Sizes are computed afresh for every serialisation.
  // The stored size of a root; 0 when it cannot be written (too deep).
  uint32_t GetRowColSerializedSize(bool storeFullTs);
  // Writes a root; 0, or an error code (ENOSPC when a fixed output buffer
  // is too small).
  int RowColSerialize(ByteWriter* writer, bool storeFullTs, RowIndexInfo* rowIndexInfo);
  // Writes a root into a fixed buffer of `capacity` bytes: ENOSPC, with
  // nothing beyond it touched, when it does not fit.
  int SerializeToBuffer(char* out, uint32_t capacity, bool storeFullTs, RowIndexInfo* rowIndexInfo,
                        uint32_t* used);
  int RowColSerializeWithMultiCF(ByteWriter* writer, SerFamInfo* const* serInfos, uint32_t count);
  void InitContext(bool storeFullTs, DocumentSerializeContext* ctx);
  uint32_t GetRowColSerializedSizeWithCtx(DocumentSerializeContext* ctx);
  int RowColSerializeWithCtx(ByteWriter* writer, DocumentSerializeContext* ctx);
  // Parses a root into this empty document.
  int ParseFromRowCol(ByteReader* reader, const JsonParserCallbacks* callbacks, bool fullDecode);
  int ParseFromRowColWithCtx(ByteReader* reader, DocumentSerializeContext* ctx);
  int ParseDocHeader(ByteReader* reader, DocumentSerializeContext* ctx);
  int ParseDocBody(ByteReader* reader, DocumentSerializeContext* ctx);
  int EnsureFullyDecoded();

  // Compression of serialised documents.
  static StringRef CompressSerializedDoc(const StringRef& in, bool storeFullTs,
                                         uint32_t compressionType, Arena* arena);
  static int ComputeSizePostUncompression(const StringRef& in, bool* isCompressedp,
                                          uint32_t* retSzp);
  static int DecompressSerializedDoc(const StringRef& in, char* outBuf, uint32_t outBufSz,
                                     uint32_t* usedSzp);

  // Row index (read side).
  static int ParseRowIndexHeaderFromRowCol(ByteReader* reader, RowIndexHeader* header);
  void ParseFromRowIndexHeader(const RowIndexHeader& header);
  static Document* ParseDocumentHeader(Arena* arena, const Document* doc);

  const TimeAndUniq& RowTime() const { return rootTimeDescriptor_.GetRowTime(); }
  bool HasDeletes() const { return rootTimeDescriptor_.HasDeletes(); }

  Arena* arena_ = nullptr;
  uint32_t size_ = 0;
  DocValue asDocValue_;
  DocKeyValue** child_ = nullptr;
  uint32_t numAllocChild_ = 0;
  uint32_t numChild_ = 0;
  // Of a lazily parsed root: the input from its start and where the body
  // begins.
  const char* buf_ = nullptr;
  uint32_t bufLen_ = 0;
  uint32_t bufOffset_ = 0;
  RootTimeDescriptor rootTimeDescriptor_;
  TimeDescriptor timeDescriptor_;
  uint32_t uncompressedDocBodySize_ = 0;
  bool isRoot_ : 1 = false;
  bool sorted_ : 1 = false;
  bool isArray_ : 1 = false;
  bool createdWithJsonProjectionWithArray_ : 1 = false;
  bool isFullyDecoded_ : 1 = false;
  bool hasProjectedField_ : 1 = false;
  bool isParsedFromRowIndexHeader_ = false;
  void* jsonCtx_ = nullptr;

 private:
  // The field at the end of a path, or null. With wholeArray, a final "[]"
  // gives the array's own value there instead.
  DocKeyValue* WalkPath(JsonFieldNameParser* parser, DocValue** wholeArray);
  // The fields of a body up to its end byte.
  int ParseFields(ByteReader* reader, DocumentSerializeContext* ctx);
  int FindByComponent(const char* name, uint32_t len) const;
  DocKeyValue* NewField(const char* name, uint32_t len, DocValue* value, bool stampCreate);
  Document* NewChildNode(const char* name, uint32_t len, bool isArray, bool stampCreate,
                         DocKeyValue** fieldOut);
  int WriteChildren(ByteWriter* writer, DocumentSerializeContext* ctx);
};

// The placeholder time that the mutators stamp.
inline const TimeAndUniq& PlaceholderTime() { return kPlaceholderTime; }

// The decimal number of the first len bytes.
long StringToNum(const char* text, uint32_t len);

}  // namespace tyrn::fs::rowfmt
