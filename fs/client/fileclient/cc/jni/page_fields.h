// The Java Page object as the data natives read it: a direct byte buffer
// over 8192 bytes of native memory, and the part of it that holds file
// bytes for the current read or write. For files of natives only.
#pragma once

#include <jni.h>

#include <cstdint>

namespace tyrn::fs {

inline constexpr int kJavaPageSize = 8192;

// The ids of Page's fields, in this order.
enum PageField { kPageBbuf, kPagePageId, kPageValidStart, kPageValidLen, kPageIsCompressed };

// The field ids for `page`'s class, looked up once; `scratch` holds those of
// another class. Null when the class lacks one of them.
const jfieldID* GetPageFieldIDs(JNIEnv* env, jobject page, jfieldID (&scratch)[16]);

// One page of a read or write, checked: the file bytes it holds lie in
// its own 8192 bytes and in its buffer's capacity.
struct PageSpan {
  uint8_t* base = nullptr;  // the first valid byte
  uint64_t offset = 0;      // its file offset
  uint32_t validStart = 0;
  uint32_t len = 0;
  int64_t pageId = 0;
};

// Reads and checks a page: false for a page without a direct buffer, a
// negative page number, or a valid range outside the page or its buffer.
bool ReadPageSpan(JNIEnv* env, jobject page, const jfieldID* ids, PageSpan* out);

}  // namespace tyrn::fs
