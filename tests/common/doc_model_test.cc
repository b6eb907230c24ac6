#include <string>

#include "tests/common/doc_fixture.h"
#include "tests/common/trace_capture.h"

namespace tyrn::fs::rowfmt {
namespace {

class DocModelTest : public DocTest {
 protected:
  DocValue* Int(int64_t v, FIELDTYPE t = FIELD_TYPE_INT64) {
    DocValue* d = DocValue::Alloc(&arena_);
    d->SetInt64(v);
    d->type = t;
    if (t == FIELD_TYPE_INT32) d->SetInt32(static_cast<int32_t>(v));
    if (t == FIELD_TYPE_INT8) d->SetInt8(static_cast<int8_t>(v));
    return d;
  }
  DocValue* Dec(uint32_t scale, std::vector<uint8_t> bytes) {
    auto* data = reinterpret_cast<int8_t*>(AllocAndCopy(&arena_, bytes.data(), bytes.size()));
    auto* dv = new (arena_.AllocateAligned(sizeof(DecimalValue)))
        DecimalValue{scale, 0, static_cast<uint32_t>(bytes.size()), data};
    DocValue* v = DocValue::Alloc(&arena_);
    v->SetDecimal(dv);
    return v;
  }
};

TEST_F(DocModelTest, SetCreatesNestedMapsWithPlaceholderTimes) {
  Document* d = NewDoc();
  d->set(Ref("a.b"), int64_t{1});
  d->set(Ref("a.b"), int64_t{2});
  EXPECT_EQ(d->timeDescriptor_.GetDeleteTime(), kPlaceholderTime);
  DocKeyValue* a = d->GetKeyValueAtPath("a", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->orderOfField_, 0u);
  EXPECT_EQ(a->timeDescriptor_.GetCreateTime(), kPlaceholderTime);
  EXPECT_EQ(a->value_->Doc()->NumChildren(), 1u);
  int64_t v = 0;
  EXPECT_EQ(d->getLong(Ref("a.b"), v), 0);
  EXPECT_EQ(v, 2);
  d->set(Ref("c"), static_cast<signed char>(4));
  EXPECT_EQ(d->getLong(Ref("c"), v), EINVAL);
}

TEST_F(DocModelTest, SetDeleteAddsADeleteMarker) {
  Document* d = NewDoc();
  {
    ScopedTraceCapture trace;
    testing::internal::CaptureStdout();
    d->setDelete(Ref(".x"));  // malformed: the root is left as it was
    EXPECT_EQ(d->deleteField(Ref("[")), EINVAL);
    EXPECT_EQ(d->GetValueAtPath("a]", 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string traced = trace.Text();
    const size_t first = traced.find(" Failed to parse the fieldname\n");
    const size_t second = traced.find(" Failed to parse the fieldname in delete\n");
    const size_t third = traced.find(" Failed to parse the fieldname.\n");
    EXPECT_TRUE(first < second && second < third && third != std::string::npos) << traced;
  }
  EXPECT_FALSE(d->timeDescriptor_.GetUpdateTime().IsValid());
  EXPECT_EQ(d->NumChildren(), 0u);
  d->setDelete(Ref("x"));
  EXPECT_EQ(d->timeDescriptor_.GetUpdateTime(), kPlaceholderTime);
  EXPECT_FALSE(d->timeDescriptor_.GetCreateTime().IsValid());
  DocKeyValue* x = d->GetKeyValueAtPath("x", 1);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->IsDeleteMarker());
  EXPECT_EQ(x->timeDescriptor_.GetUpdateTime(), kPlaceholderTime);
  Serialize(d);
  EXPECT_TRUE(d->HasDeletes());
}

TEST_F(DocModelTest, WritesThroughAFieldOfAnotherKindReplaceIt) {
  Document* d = NewDoc();
  DocValue* vals[2] = {Int(1), Int(2)};
  d->setArray(Ref("arr"), vals, 2);
  d->set(Ref("s"), int64_t{9});
  d->set(Ref("arr.k"), int64_t{3});  // a map now, element 0 untouched
  d->set(Ref("s.t"), int64_t{4});    // the scalar becomes a map
  d->setDelete(Ref("m.n"));
  int64_t v = 0;
  EXPECT_EQ(d->getLong(Ref("arr.k"), v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(vals[0]->INT64Value(), 1);
  EXPECT_EQ(d->getLong(Ref("s.t"), v), 0);
  EXPECT_EQ(v, 4);
  d->set(Ref("q"), int64_t{5});
  EXPECT_EQ(d->deleteField(Ref("q.r")), 0);  // q is a scalar: nothing happens
  EXPECT_EQ(d->getLong(Ref("q"), v), 0);
  int err = 0;
  std::string bytes = Serialize(d);
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  EXPECT_TRUE(back->Equals(d));
}

TEST_F(DocModelTest, SetByPositionReplacesTheElementsOfAnArray) {
  Document* d = NewDoc();
  DocValue* vals[2] = {Int(1), Int(2)};
  d->setArray(Ref("a"), vals, 2);
  d->set(Ref("a[0]"), int64_t{10});
  d->set(Ref("a[1]"), int64_t{20});
  int n = 0;
  ASSERT_EQ(d->getArraySize(Ref("a"), n), 0);
  EXPECT_EQ(n, 2);
  int64_t v = 0;
  EXPECT_EQ(d->getLong(Ref("a[1]"), v), 0);
  EXPECT_EQ(v, 20);
  int err = 0;
  std::string bytes = Serialize(d);
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(back->getArrayDoc(Ref("a"))->NumChildren(), 2u);
  EXPECT_EQ(back->getLong(Ref("a[0]"), v), 0);
  EXPECT_EQ(v, 10);
}

TEST_F(DocModelTest, LookupStepsOverRemovedSlots) {
  Document* d = NewDoc();
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g"};
  for (const char* k : keys) d->set(Ref(k), int64_t{1});
  d->SortChildren();
  for (const char* k : {"c", "d", "e"}) d->deleteField(Ref(k));
  for (const char* k : {"a", "b", "f", "g"}) {
    EXPECT_GE(d->FindElement(k, 1), 0) << k;
  }
  d->set(Ref("f"), int64_t{2});  // must find f, not add a second one
  uint32_t fields = 0;
  for (uint32_t i = 0; i < d->NumChildren(); i++) fields += d->GetKeyValueAtIndex(i) != nullptr;
  EXPECT_EQ(fields, 4u);
}

TEST_F(DocModelTest, ComparatorPutsRemovedSlotsFirstAndOrdersKeys) {
  Document* d = NewDoc();
  for (const char* k : {"b", "abc", "x", "ab"}) d->set(Ref(k), int64_t{1});
  d->deleteField(Ref("x"));
  d->sorted_ = false;
  d->SortChildren();
  EXPECT_EQ(d->GetKeyValueAtIndex(0), nullptr);
  EXPECT_EQ(std::string(d->GetKeyValueAtIndex(1)->key_, 2), "ab");
  EXPECT_EQ(std::string(d->GetKeyValueAtIndex(2)->key_, 3), "abc");
  EXPECT_EQ(std::string(d->GetKeyValueAtIndex(3)->key_, 1), "b");
  EXPECT_TRUE(DocKeyValue::Comparator(nullptr, d->GetKeyValueAtIndex(1)));
  EXPECT_FALSE(DocKeyValue::Comparator(nullptr, nullptr));
}

TEST_F(DocModelTest, LookupsOfTheOtherKindFindNothingAndIndexesCompareInFull) {
  Document* map = NewDoc();
  map->set(Ref("a"), int64_t{1});
  EXPECT_EQ(map->FindElement(0u), -1);
  Document* arr = Document::Alloc(&arena_, false, true);
  DocKeyValue* e[2];
  for (int i = 0; i < 2; i++) {
    e[i] = DocKeyValue::Alloc(&arena_, true);
    auto* idx = ArrayIndexDescriptor::Alloc(&arena_);
    idx->type_ = ArrayIndexTypeAssociative;
    idx->index_ = {i == 0 ? 5 : 5 + (uint64_t{1} << 32) + 1, 0};
    e[i]->SetArrayKeyValue(idx, Int(i));
    arr->AppendElement(e[i], false);
  }
  EXPECT_EQ(arr->FindElement("a", 1), -1);
  EXPECT_LT(e[0]->CompareKey(e[1]), 0);
  EXPECT_GT(e[1]->CompareKey(e[0]), 0);
}

TEST_F(DocModelTest, ValueComparisons) {
  DocValue* d25 = DocValue::Alloc(&arena_);
  d25->SetDouble(2.5);
  EXPECT_EQ(Int(3, FIELD_TYPE_INT32)->CompareNumber(d25), 1);
  EXPECT_EQ(Int(-1, FIELD_TYPE_INT8)->CompareNumber(Int(-1)), 0);
  EXPECT_TRUE(Int(5, FIELD_TYPE_INT32)->Equals(Int(5)));
  EXPECT_FALSE(Dec(0, {5})->IsComparableTo(Int(5)));
  DocValue* e1 = DocValue::Alloc(&arena_);
  DocValue* e2 = DocValue::Alloc(&arena_);
  e1->SetUtf8(&arena_, nullptr, 0);
  e2->SetUtf8(&arena_, nullptr, 0);
  EXPECT_TRUE(e1->Equals(e2));
}

TEST_F(DocModelTest, DecimalsCompareByNumericValue) {
  struct Case {
    const char* name;
    DocValue *a, *b;
    int result;
  } cases[] = {
      {"1.0 = 1.00", Dec(1, {10}), Dec(2, {100}), 0},
      {"1.0 < 2.00", Dec(1, {10}), Dec(2, {0, 200}), -1},
      {"-1.5 < -1.4", Dec(1, {0xF1}), Dec(1, {0xF2}), -1},
      {"huge scale is tiny", Dec(4000000000u, {0x7F}), Dec(0, {1}), -1},
      {"0.001 > 0", Dec(3, {1}), Dec(0, {}), 1},
      {"multi-word equal", Dec(0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       Dec(2, {0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0},
      {"multi-word greater", Dec(0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       Dec(2, {0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->CompareDecimal(c.b), c.result) << c.name;
    EXPECT_EQ(c.b->CompareDecimal(c.a), -c.result) << c.name;
    EXPECT_EQ(c.a->Equals(c.b), c.result == 0) << c.name;
  }
}

TEST_F(DocModelTest, CopyAndEquality) {
  Document* d = NewDoc();
  std::string s("text");
  d->set(Ref("s"), s);
  d->set(Ref("m.n"), int64_t{7});
  Arena other;
  Document* c = d->CopyToArena(&other);
  EXPECT_TRUE(c->Equals(d));
  EXPECT_NE(c->getString(Ref("s"))->data, s.data());
  c->set(Ref("m.n"), int64_t{8});
  EXPECT_FALSE(c->Equals(d));
  char buf[4000];
  uint32_t off = 0;
  d->ToString(buf, sizeof(buf), &off, true);
  EXPECT_NE(std::string(buf, off).find("key:n"), std::string::npos);
}

TEST_F(DocModelTest, OrderNumbersAreValidatedWithoutSizingByThem) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{1});
  d->set(Ref("b.c"), int64_t{1});
  d->set(Ref("b.d"), int64_t{1});
  EXPECT_EQ(Document::ValidateOrderOfField(d), 0);
  d->GetKeyValueAtPath("b.d", 3)->orderOfField_ = 0;
  EXPECT_EQ(Document::ValidateOrderOfField(d), 1);
  d->GetKeyValueAtPath("b.d", 3)->orderOfField_ = 1;
  EXPECT_EQ(Document::ValidateOrderOfField(d), 0);
  d->GetKeyValueAtPath("b", 1)->orderOfField_ = 0xFFFFFFF0u;
  d->GetKeyValueAtPath("a", 1)->orderOfField_ = 0xFFFFFFF0u;
  EXPECT_EQ(Document::ValidateOrderOfField(d), 1);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
