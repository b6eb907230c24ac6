#include "fs/common/rowfmt/field_path.h"

#include <cerrno>
#include <cstring>

namespace tyrn::fs::rowfmt {

void JsonFieldNameParser::Init(const char* fieldName, uint32_t fieldLen) {
  fieldName_ = fieldName;
  fieldLen_ = fieldLen;
  Reset();
}

void JsonFieldNameParser::Reset() {
  startIndex_ = -1;
  lastIndex_ = -1;
  state_ = kInit;
  isEntireArray_ = false;
  peekFieldValid_ = 0;
  hasMoreFields_ = fieldLen_ > 0 ? 1 : 0;
}

int JsonFieldNameParser::ReadName(const char** name, uint32_t* len,
                                  JsonFieldNameParserFieldType* type) {
  for (uint32_t i = static_cast<uint32_t>(lastIndex_ + 1); i < fieldLen_; i++) {
    char c = fieldName_[i];
    if (c == '[' || c == '.') {
      if (startIndex_ < 0) return EINVAL;
      *name = fieldName_ + startIndex_;
      *len = i - static_cast<uint32_t>(startIndex_);
      *type = c == '[' ? JsonFieldTypeArray : JsonFieldTypeDoc;
      if (c == '[') state_ = kGotArrayStart;
      lastIndex_ = static_cast<int32_t>(i);
      startIndex_ = -1;
      return 0;
    }
    if (c == ']') return EINVAL;
    if (startIndex_ < 0) startIndex_ = static_cast<int32_t>(i);
  }
  if (startIndex_ >= 0) {
    *name = fieldName_ + startIndex_;
    *len = fieldLen_ - static_cast<uint32_t>(startIndex_);
  } else if (fieldLen_ == 0) {
    *name = fieldName_;
    *len = 0;
  } else {
    return EINVAL;  // ends in '.'
  }
  *type = JsonFieldTypeScalar;
  hasMoreFields_ = 0;
  return 0;
}

int JsonFieldNameParser::ReadIndex(const char** name, uint32_t* len,
                                   JsonFieldNameParserFieldType* type) {
  uint32_t i = static_cast<uint32_t>(lastIndex_ + 1);
  if (i >= fieldLen_) return EINVAL;
  uint32_t start = i;
  while (i < fieldLen_ && fieldName_[i] >= '0' && fieldName_[i] <= '9') i++;
  if (i >= fieldLen_ || fieldName_[i] != ']') return EINVAL;
  *name = fieldName_ + start;
  *len = i - start;
  isEntireArray_ = *len == 0;
  if (i + 1 == fieldLen_) {
    *type = JsonFieldTypeScalar;
    hasMoreFields_ = 0;
    lastIndex_ = static_cast<int32_t>(i);
    return 0;
  }
  char next = fieldName_[i + 1];
  if (next == '.') {
    *type = JsonFieldTypeDoc;
    state_ = kInit;
  } else if (next == '[') {
    *type = JsonFieldTypeArray;
    state_ = kGotArrayStart;
  } else {
    return EINVAL;
  }
  lastIndex_ = static_cast<int32_t>(i + 1);
  startIndex_ = -1;
  return 0;
}

int JsonFieldNameParser::GetNextField(const char** name, uint32_t* len,
                                      JsonFieldNameParserFieldType* type) {
  if (peekFieldValid_) {
    *name = peekName_;
    *len = peekLen_;
    *type = peekType_;
    peekFieldValid_ = 0;
    return 0;
  }
  isEntireArray_ = false;
  return state_ == kInit ? ReadName(name, len, type) : ReadIndex(name, len, type);
}

int JsonFieldNameParser::PeekNextField(const char** name, uint32_t* len,
                                       JsonFieldNameParserFieldType* type) {
  if (!peekFieldValid_) {
    int err = GetNextField(&peekName_, &peekLen_, &peekType_);
    if (err != 0) return err;
    peekFieldValid_ = 1;
  }
  *name = peekName_;
  *len = peekLen_;
  *type = peekType_;
  return 0;
}

namespace {

int CompareBytes(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? -1 : 1;
  return static_cast<int>(alen) - static_cast<int>(blen);
}

uint32_t Digits(const char* p, uint32_t len) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < len; i++) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  return v;
}

struct Component {
  const char* name = nullptr;
  uint32_t len = 0;
  JsonFieldNameParserFieldType type = JsonFieldTypeScalar;
};

// The next component of each path; the parsers' errors combined.
int NextPair(JsonFieldNameParser* p1, JsonFieldNameParser* p2, Component* c1, Component* c2) {
  int e1 = p1->GetNextField(&c1->name, &c1->len, &c1->type);
  int e2 = p2->GetNextField(&c2->name, &c2->len, &c2->type);
  return e1 | e2;
}

}  // namespace

int JsonFieldNameComparator::Compare(const char* field1, uint32_t field1Len, const char* field2,
                                     uint32_t field2Len, int* compareResult) {
  JsonFieldNameParser p1(field1, field1Len);
  JsonFieldNameParser p2(field2, field2Len);
  bool positions = false;
  for (;;) {
    Component a, b;
    int err = NextPair(&p1, &p2, &a, &b);
    if (err != 0) return err;
    int c = positions ? static_cast<int>(Digits(a.name, a.len) - Digits(b.name, b.len))
                      : CompareBytes(a.name, a.len, b.name, b.len);
    if (c != 0) {
      *compareResult = c;
      return 0;
    }
    if (a.type != b.type) {
      *compareResult = static_cast<int>(a.type) - static_cast<int>(b.type);
      return 0;
    }
    if (a.type == JsonFieldTypeScalar) {
      *compareResult = 0;
      return 0;
    }
    positions = a.type == JsonFieldTypeArray;
  }
}

int JsonFieldNameComparator::CanIncludeField(const char* field1, uint32_t field1Len,
                                             const char* field2, uint32_t field2Len,
                                             bool* canInclude, int* compareResult) {
  JsonFieldNameParser p1(field1, field1Len);
  JsonFieldNameParser p2(field2, field2Len);
  for (;;) {
    Component a, b;
    int err = NextPair(&p1, &p2, &a, &b);
    if (err != 0) return err;
    int c = CompareBytes(a.name, a.len, b.name, b.len);
    if (c != 0) {
      *canInclude = false;
      *compareResult = c;
      return 0;
    }
    if (!p2.HasMoreFields()) {
      *canInclude = true;
      return 0;
    }
    if (!p1.HasMoreFields()) {
      *canInclude = false;
      *compareResult = -1;
      return 0;
    }
  }
}

uint32_t GetUniqSize(uint32_t n) {
  if (n < 256) return 1;
  if (n < 65536) return 2;
  if (n < 16777216) return 3;
  return 4;
}

}  // namespace tyrn::fs::rowfmt
