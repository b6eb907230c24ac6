// Paths of fields inside JSON documents, such as a.b[3].c: names of nested
// map fields joined by dots, array positions in brackets ("[]" is the whole
// array). JsonFieldNameParser cuts a path into components one at a time and
// tells what follows each; JsonFieldNameComparator orders two paths and
// tells whether one lies within the other. Nothing here allocates; the path
// text is not copied and must outlive the parser.
#pragma once

#include <cstdint>

namespace tyrn::fs::rowfmt {

// What follows a component: nothing, a '.' (a map holding the next
// component) or a '[' (an array indexed by the next component).
enum JsonFieldNameParserFieldType : int32_t {
  JsonFieldTypeScalar = 0,
  JsonFieldTypeDoc = 1,
  JsonFieldTypeArray = 2,
};

class JsonFieldNameParser {
 public:
  JsonFieldNameParser() = default;
  JsonFieldNameParser(const char* fieldName, uint32_t fieldLen) { Init(fieldName, fieldLen); }

  void Init(const char* fieldName, uint32_t fieldLen);
  void Reset();

  // The next component (a name, or the digits of an index) as a pointer
  // into the path; 0, or 22 for a malformed path, after which the parser
  // must be set up again with Init.
  int GetNextField(const char** name, uint32_t* len, JsonFieldNameParserFieldType* type);
  // The next component without consuming it.
  int PeekNextField(const char** name, uint32_t* len, JsonFieldNameParserFieldType* type);
  void ConsumePeekField() { peekFieldValid_ = 0; }
  bool HasMoreFields() const { return peekFieldValid_ || hasMoreFields_; }
  // The component just returned was "[]".
  bool isEntireArray() const { return isEntireArray_; }
  // Position of the last separator consumed, -1 at the start.
  int32_t lastIndex() const { return lastIndex_; }
  const char* fieldName() const { return fieldName_; }
  uint32_t fieldLen() const { return fieldLen_; }

 private:
  enum State : uint8_t { kInit = 0, kGotArrayStart = 1 };

  int ReadName(const char** name, uint32_t* len, JsonFieldNameParserFieldType* type);
  int ReadIndex(const char** name, uint32_t* len, JsonFieldNameParserFieldType* type);

  State state_ = kInit;
  const char* fieldName_ = nullptr;
  uint32_t fieldLen_ = 0;
  int32_t startIndex_ = -1;
  int32_t lastIndex_ = -1;
  bool isEntireArray_ = false;
  uint8_t peekFieldValid_ : 1 = 0;
  uint8_t hasMoreFields_ : 1 = 0;
  const char* peekName_ = nullptr;
  uint32_t peekLen_ = 0;
  JsonFieldNameParserFieldType peekType_ = JsonFieldTypeScalar;
};

class JsonFieldNameComparator {
 public:
  // Orders two paths: a path before its descendants ('a' < 'a.b' < 'a[0]'),
  // array positions numerically. 0 with the order in *compareResult, or 22.
  static int Compare(const char* field1, uint32_t field1Len, const char* field2, uint32_t field2Len,
                     int* compareResult);
  // Whether field1 lies at or under field2. 0 with the answer, or 22.
  static int CanIncludeField(const char* field1, uint32_t field1Len, const char* field2,
                             uint32_t field2Len, bool* canInclude, int* compareResult);
};

// Bytes for a count or position of array elements: 1 below 256, 2 below
// 65536, 3 below 2^24, else 4.
uint32_t GetUniqSize(uint32_t numElementsInArray);

}  // namespace tyrn::fs::rowfmt
