// JSON records over their documents, and the merging of a row's family
// parts back into one document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/jsonrecord.h"

namespace tyrn::fs {
namespace {

using rowfmt::BinaryValue;
using rowfmt::Document;
using rowfmt::DocValue;
using rowfmt::JsonRecord;
using rowfmt::JsonValue;
using rowfmt::StringValue;

StringRef Ref(const char* s) { return StringRef(s, std::strlen(s)); }

class JsonRecordTest : public ::testing::Test {
 protected:
  JsonRecord* NewRecord(const char* key = "row") {
    return new (arena_.AllocateAligned(sizeof(JsonRecord)))
        JsonRecord(key, static_cast<uint32_t>(std::strlen(key)), &arena_, true, false, true);
  }
  JsonValue* Long(int64_t v) {
    JsonValue* j = rowfmt::JsonValueAlloc(&arena_);
    j->SetInt64(v);
    return j;
  }
  Arena arena_;
};

TEST_F(JsonRecordTest, EveryAccessorReadsWhatWasSet) {
  JsonRecord* r = NewRecord("k1");
  EXPECT_EQ(r->getKey()->view(), "k1");
  EXPECT_EQ(r->getDocument()->arena_, &arena_);
  const unsigned char bin[] = {0, 1, 2};
  std::string text = "hello";
  StringRef ref = Ref("world");
  r->set(Ref("b"), bin, 3);
  r->set(Ref("n.l"), int64_t{-7});
  r->set(Ref("t"), true);
  r->set(Ref("s1"), text);
  r->set(Ref("s2"), ref);
  JsonValue* elems[] = {Long(10), Long(20), Long(30), Long(40)};
  r->setArray(Ref("arr"), elems, 4);

  BinaryValue* b = r->getBytes(Ref("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data), b->len), std::string("\0\1\2", 3));
  int64_t l = 0;
  EXPECT_EQ(r->getLong(Ref("n.l"), l), 0);
  EXPECT_EQ(l, -7);
  bool t = false;
  EXPECT_EQ(r->getBoolean(Ref("t"), t), 0);
  EXPECT_TRUE(t);
  StringValue* s1 = r->getString(Ref("s1"));
  StringValue* s2 = r->getString(Ref("s2"));
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(std::string(s1->data, s1->len), "hello");
  EXPECT_EQ(std::string(s2->data, s2->len), "world");
  EXPECT_EQ(r->getValue(Ref("n"))->GetType(), rowfmt::FIELD_TYPE_DOCUMENT);
  // Reads of another type find nothing.
  EXPECT_EQ(r->getString(Ref("t")), nullptr);
  EXPECT_EQ(r->getBytes(Ref("s1")), nullptr);
  EXPECT_EQ(r->getLong(Ref("t"), l), EINVAL);
  EXPECT_EQ(r->getBoolean(Ref("missing"), t), EINVAL);
  EXPECT_EQ(r->getTimeStamp(), 0);

  int n = 0;
  EXPECT_EQ(r->getArraySize(Ref("arr"), n), 0);
  EXPECT_EQ(n, 4);
  JsonValue** all = r->getArray(Ref("arr"));
  n = 0;
  JsonValue** sized = r->getArrayAndSize(Ref("arr"), n);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(sized, nullptr);
  ASSERT_EQ(n, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(all[i]->INT64Value(), 10 * (i + 1));
    EXPECT_EQ(sized[i], all[i]);
  }
}

TEST_F(JsonRecordTest, ArrayGettersAnswerNullWithoutAnArray) {
  JsonRecord* r = NewRecord();
  r->set(Ref("x"), int64_t{1});
  r->setArray(Ref("empty"), nullptr, 0);
  for (const char* path : {"x", "missing", "x.y"}) {
    int n = -1;
    EXPECT_EQ(r->getArray(Ref(path)), nullptr) << path;
    EXPECT_EQ(r->getArrayAndSize(Ref(path), n), nullptr) << path;
    EXPECT_EQ(n, -1) << path;
    EXPECT_EQ(r->getArraySize(Ref(path), n), EINVAL) << path;
  }
  int n = -1;
  EXPECT_EQ(r->getArray(Ref("empty")), nullptr);
  EXPECT_EQ(r->getArrayAndSize(Ref("empty"), n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST_F(JsonRecordTest, InvalidNamesChangeAndFindNothing) {
  JsonRecord* r = NewRecord();
  r->set(Ref("a"), int64_t{5});
  std::string s = "v";
  StringRef sv = Ref("v");
  JsonValue* elems[] = {Long(1)};
  const StringRef invalid[] = {{nullptr, 0}, {nullptr, 1}, {"a", 0}, {"a", uint64_t{1} << 32}};
  for (const StringRef& name : invalid) {
    SCOPED_TRACE(name.size());
    r->set(name, int64_t{9});
    r->set(name, true);
    r->set(name, s);
    r->set(name, sv);
    r->set(name, reinterpret_cast<const unsigned char*>("x"), 1);
    r->set(name, NewRecord());
    r->setArray(name, elems, 1);
    EXPECT_EQ(r->getDocument()->NumChildren(), 1u);
    int64_t l = 42;
    bool b = true;
    int n = 42;
    EXPECT_EQ(r->getLong(name, l), EINVAL);
    EXPECT_EQ(r->getBoolean(name, b), EINVAL);
    EXPECT_EQ(r->getArraySize(name, n), EINVAL);
    EXPECT_EQ(r->getArrayAndSize(name, n), nullptr);
    EXPECT_EQ(l, 42);
    EXPECT_TRUE(b);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(r->getValue(name), nullptr);
    EXPECT_EQ(r->getString(name), nullptr);
    EXPECT_EQ(r->getBytes(name), nullptr);
    EXPECT_EQ(r->getArray(name), nullptr);
  }
  int64_t l = 0;
  EXPECT_EQ(r->getLong(Ref("a"), l), 0);
  EXPECT_EQ(l, 5);
}

TEST_F(JsonRecordTest, DeleteRemovesAFieldOrMarksTheWholeDocument) {
  JsonRecord* r = NewRecord();
  r->set(Ref("d.e"), int64_t{1});
  r->set(Ref("d.f"), int64_t{2});
  EXPECT_EQ(r->deleteField(Ref("d.e")), 0);
  EXPECT_EQ(r->getValue(Ref("d.e")), nullptr);
  EXPECT_NE(r->getValue(Ref("d.f")), nullptr);
  // A fresh document carries no delete time until it is deleted whole.
  JsonRecord* whole = NewRecord();
  EXPECT_EQ(whole->deleteField(StringRef(nullptr, 3)), EINVAL);
  EXPECT_FALSE(whole->getDocument()->timeDescriptor_.GetDeleteTime().IsValid());
  EXPECT_EQ(whole->deleteField(StringRef(nullptr, 0)), 0);
  const rowfmt::TimeAndUniq& del = whole->getDocument()->timeDescriptor_.GetDeleteTime();
  EXPECT_EQ(del.time_, 1u);
  EXPECT_EQ(del.uniq_, 0u);
}

TEST_F(JsonRecordTest, SubRecordIsSetAsAMapThatPointsBackAtIt) {
  JsonRecord* r = NewRecord();
  JsonRecord sub(nullptr, 0, &arena_, false, false, true);
  sub.set(Ref("p"), int64_t{1});
  sub.set(Ref("q"), int64_t{2});
  r->set(Ref("g.h"), &sub);
  JsonValue* v = r->getValue(Ref("g.h"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetType(), rowfmt::FIELD_TYPE_DOCUMENT);
  auto* doc = static_cast<Document*>(v->GetDocument());
  EXPECT_EQ(doc, sub.getDocument());
  EXPECT_EQ(doc->jsonCtx_, &sub);
  EXPECT_EQ(doc->NumChildren(), 2u);
  int64_t l = 0;
  EXPECT_EQ(r->getLong(Ref("g.h.q"), l), 0);
  EXPECT_EQ(l, 2);
  // A record that wraps an existing sub-document reads it in place.
  JsonRecord wrap(nullptr, 0, &arena_, false, false, false);
  wrap.jsonDoc_ = doc;
  EXPECT_EQ(wrap.getLong(Ref("p"), l), 0);
  EXPECT_EQ(l, 1);
}

TEST_F(JsonRecordTest, RecordWithoutADocumentChangesAndFindsNothing) {
  JsonRecord r("k", 1, &arena_, true, false, false);
  EXPECT_EQ(r.getDocument(), nullptr);
  r.set(Ref("a"), int64_t{1});
  int64_t l = 0;
  EXPECT_EQ(r.getLong(Ref("a"), l), EINVAL);
  EXPECT_EQ(r.getValue(Ref("a")), nullptr);
  EXPECT_EQ(r.deleteField(StringRef(nullptr, 0)), EINVAL);
  EXPECT_EQ(r.getTimeStamp(), 0);
  r.print(true);
  r.destroy();
  EXPECT_EQ(r.getDocument(), nullptr);
}

TEST_F(JsonRecordTest, ArrayRecordStartsWithAnArrayDocument) {
  JsonRecord r(nullptr, 0, &arena_, false, true, true);
  ASSERT_NE(r.getDocument(), nullptr);
  EXPECT_TRUE(r.getDocument()->isArray_);
  EXPECT_FALSE(r.getDocument()->isRoot_);
  EXPECT_EQ(r.getDocument()->asDocValue_.GetType(), rowfmt::FIELD_TYPE_ARRAY);
}

}  // namespace
}  // namespace tyrn::fs
