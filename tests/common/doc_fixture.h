// What the document tests share: an arena, building and serialising a
// document, and parsing bytes back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "tests/common/rowfmt_cell_fixture.h"

namespace tyrn::fs::rowfmt {

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

class DocTest : public ::testing::Test {
 protected:
  Document* NewDoc() { return Document::Alloc(&arena_, true, false); }

  // Serialises through a fixed buffer of exactly the computed size.
  std::string Serialize(Document* d, bool storeFullTs = false, RowIndexInfo* rii = nullptr) {
    uint32_t size = d->GetRowColSerializedSize(storeFullTs);
    EXPECT_GT(size, 0u);
    std::string out(size, '\0');
    uint32_t used = 0;
    EXPECT_EQ(d->SerializeToBuffer(out.data(), size, storeFullTs, rii, &used), 0);
    EXPECT_EQ(used, size);
    return out;
  }

  // Parses into a new root; the bytes must outlive the document.
  Document* Parse(const std::string& bytes, int* err, bool fullDecode = true,
                  bool partial = false) {
    Document* d = NewDoc();
    ByteReader r(bytes.data(), bytes.size(), partial);
    *err = d->ParseFromRowCol(&r, nullptr, fullDecode);
    return d;
  }

  StringRef Ref(const char* s) { return StringRef(s, std::strlen(s)); }

  Arena arena_;
};

}  // namespace tyrn::fs::rowfmt
