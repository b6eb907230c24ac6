// Values of JSON documents, and the abstract record and value interfaces
// through which the table APIs use documents. Every value lives in the
// document's Arena: nothing here frees memory, and strings, binaries and
// decimal digits are referenced, not owned.
#pragma once

#include <cstdint>
#include <string>

#include "fs/common/decimal/decimal.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {

using tyrn::fs::Arena;
using tyrn::fs::DecimalValue;
using tyrn::fs::StringRef;

enum FIELDTYPE : uint8_t {
  FIELD_TYPE_EOD = 0,
  FIELD_TYPE_NULL = 1,
  FIELD_TYPE_BOOL = 2,
  FIELD_TYPE_UTF8 = 3,
  FIELD_TYPE_INT8 = 4,
  FIELD_TYPE_INT16 = 5,
  FIELD_TYPE_INT32 = 6,
  FIELD_TYPE_INT64 = 7,
  FIELD_TYPE_FLOAT = 8,
  FIELD_TYPE_DOUBLE = 9,
  FIELD_TYPE_DECIMAL = 10,
  FIELD_TYPE_DATE = 11,
  FIELD_TYPE_TIME = 12,
  FIELD_TYPE_TIMESTAMP = 13,
  FIELD_TYPE_INTERVAL = 14,
  FIELD_TYPE_BINARY = 15,
  FIELD_TYPE_DOCUMENT = 16,
  FIELD_TYPE_ARRAY = 17,
};

// The public names of the value types: the same codes.
enum JsonValueType : uint8_t {
  TYPE_UNKNOWN = 0,
  TYPE_NULL = 1,
  TYPE_BOOLEAN = 2,
  TYPE_STRING = 3,
  TYPE_BYTE = 4,
  TYPE_SHORT = 5,
  TYPE_INT = 6,
  TYPE_LONG = 7,
  TYPE_FLOAT = 8,
  TYPE_DOUBLE = 9,
  TYPE_DECIMAL = 10,
  TYPE_DATE = 11,
  TYPE_TIME = 12,
  TYPE_TIMESTAMP = 13,
  TYPE_INTERVAL = 14,
  TYPE_BINARY = 15,
  TYPE_MAP = 16,
  TYPE_ARRAY = 17,
};

enum OPTYPE : uint8_t {
  OP_NONE = 0,
  OP_SET_OR_REPLACE = 1,
  OP_SET = 2,
  OP_DELETE = 3,
  OP_APPEND = 4,
  OP_INCREMENT = 5,
  OP_MERGE = 6,
};

struct StringValue {
  const char* data = nullptr;
  uint32_t len = 0;
};
struct BinaryValue {
  const unsigned char* data = nullptr;
  uint32_t len = 0;
};

class Document;
class JsonRecordBase;

class JsonValue {
 public:
  FIELDTYPE type = FIELD_TYPE_EOD;

  virtual ~JsonValue() = default;
  virtual void Init() = 0;
  virtual bool IsArray() const = 0;
  virtual bool IsDocument() const = 0;
  virtual FIELDTYPE GetType() const = 0;
  virtual void SetInt64(int64_t v) = 0;
  virtual void SetUtf8(Arena* arena, std::string& s) = 0;
  virtual void SetUtf8(Arena* arena, StringRef& s) = 0;
  virtual void SetBinary(Arena* arena, const unsigned char* bytes, uint32_t len) = 0;
  virtual void SetArray(JsonRecordBase* doc) = 0;
  virtual void SetDocument(JsonRecordBase* doc) = 0;
  virtual void SetBool(bool v) = 0;
  virtual int64_t INT64Value() const = 0;
  virtual bool BoolValue() const = 0;
  virtual void GetStringValue(StringValue& out) const = 0;
  virtual void GetBinaryValue(BinaryValue& out) const = 0;
  virtual JsonRecordBase* GetDocument() const = 0;
};

class JsonRecordBase {
 public:
  Arena* userArena_ = nullptr;

  virtual ~JsonRecordBase() = default;
  virtual int64_t getTimeStamp() = 0;
  virtual void set(const StringRef& field, const unsigned char* bytes, uint32_t len) = 0;
  virtual void set(const StringRef& field, int64_t v) = 0;
  virtual void set(const StringRef& field, bool v) = 0;
  virtual void set(const StringRef& field, std::string& v) = 0;
  virtual void set(const StringRef& field, StringRef& v) = 0;
  virtual void set(const StringRef& field, JsonRecordBase* v) = 0;
  virtual void setArray(const StringRef& field, JsonValue** values, int count) = 0;
  virtual JsonValue* getValue(const StringRef& field) = 0;
  virtual BinaryValue* getBytes(const StringRef& field) = 0;
  virtual StringValue* getString(const StringRef& field) = 0;
  virtual int getLong(const StringRef& field, int64_t& v) = 0;
  virtual int getBoolean(const StringRef& field, bool& v) = 0;
  virtual int getArraySize(const StringRef& field, int& n) = 0;
  virtual JsonValue** getArray(const StringRef& field) = 0;
  virtual JsonValue** getArrayAndSize(const StringRef& field, int& n) = 0;
  virtual int deleteField(const StringRef& field) = 0;
  virtual void destroy() = 0;
  virtual void print(bool detail) = 0;
};

class DocValue : public JsonValue {
 public:
  OPTYPE opType = OP_NONE;
  union {
    bool v_bool;
    StringValue* v_utf8;
    int8_t v_int8;
    int16_t v_int16;
    int32_t v_int32;
    int64_t v_int64;
    float v_float;
    double v_double;
    DecimalValue* v_decimal;
    int64_t v_date;
    int64_t v_time;
    int64_t v_timestamp;
    int64_t v_interval;
    BinaryValue* v_binary;
    Document* v_doc;
  } value{};

  // An empty value (type 0) in the arena.
  static DocValue* Alloc(Arena* arena);

  void Init() override { type = FIELD_TYPE_EOD; }
  bool IsArray() const override { return type == FIELD_TYPE_ARRAY; }
  bool IsDocument() const override {
    return type == FIELD_TYPE_DOCUMENT || type == FIELD_TYPE_ARRAY;
  }
  bool IsComparable() const { return type >= FIELD_TYPE_BOOL && type <= FIELD_TYPE_BINARY; }
  FIELDTYPE GetType() const override { return type; }

  void SetInt64(int64_t v) override { Set(FIELD_TYPE_INT64).v_int64 = v; }
  // The bytes are referenced, not copied.
  void SetUtf8(Arena* arena, std::string& s) override;
  void SetUtf8(Arena* arena, StringRef& s) override;
  void SetUtf8(Arena* arena, const char* data, uint32_t len);
  void SetBinary(Arena* arena, const unsigned char* bytes, uint32_t len) override;
  void SetArray(JsonRecordBase* doc) override;
  void SetDocument(JsonRecordBase* doc) override;
  void SetBool(bool v) override { Set(FIELD_TYPE_BOOL).v_bool = v; }
  void SetNull() { Set(FIELD_TYPE_NULL).v_int64 = 0; }
  void SetInt8(int8_t v) { Set(FIELD_TYPE_INT8).v_int8 = v; }
  void SetInt16(int16_t v) { Set(FIELD_TYPE_INT16).v_int16 = v; }
  void SetInt32(int32_t v) { Set(FIELD_TYPE_INT32).v_int32 = v; }
  void SetFloat(float v) { Set(FIELD_TYPE_FLOAT).v_float = v; }
  void SetDouble(double v) { Set(FIELD_TYPE_DOUBLE).v_double = v; }
  void SetDecimal(DecimalValue* v) { Set(FIELD_TYPE_DECIMAL).v_decimal = v; }
  void SetDate(int64_t v) { Set(FIELD_TYPE_DATE).v_date = v; }
  void SetTime(int64_t v) { Set(FIELD_TYPE_TIME).v_time = v; }
  void SetTimestamp(int64_t v) { Set(FIELD_TYPE_TIMESTAMP).v_timestamp = v; }
  void SetInterval(int64_t v) { Set(FIELD_TYPE_INTERVAL).v_interval = v; }

  // Types 4-7, sign-extended.
  int64_t INT64Value() const override;
  bool BoolValue() const override { return value.v_bool; }
  void GetStringValue(StringValue& out) const override;
  void GetBinaryValue(BinaryValue& out) const override;
  JsonRecordBase* GetDocument() const override;
  // The node of a map or an array value.
  Document* Doc() const { return IsDocument() ? value.v_doc : nullptr; }
  // Types 4-9 as a double.
  double DoubleValue() const;

  bool IsComparableTo(const DocValue* other) const;
  // -1, 0 or 1. Only for comparable types (2-15).
  int CompareTo(const DocValue* other) const;
  bool Equals(const DocValue* other) const;
  int CompareNumber(const DocValue* other) const;
  // By numeric value: 1.0 equals 1.00.
  int CompareDecimal(const DocValue* other) const;

  DocValue* CopyToArena(Arena* arena) const;

 private:
  decltype(value)& Set(FIELDTYPE t) {
    type = t;
    return value;
  }
};

// A new empty value in the arena.
JsonValue* JsonValueAlloc(Arena* arena);

// A copy of n bytes in the arena; null for 0 bytes.
char* AllocAndCopy(Arena* arena, const void* src, size_t n);

// The numeric order of two decimals: -1, 0 or 1.
int CompareDecimalValues(const DecimalValue& a, const DecimalValue& b);

}  // namespace tyrn::fs::rowfmt
