#include "fs/common/rowfmt/doc_reducer.h"

#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/rowfmt/field_order.h"
#include "tests/common/doc_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

class DocReducerTest : public DocTest {
 protected:
  // A root version updated (and created, when c > 0) at the given times.
  Document* Version(uint64_t u, uint64_t c, uint64_t del = 0) {
    Document* d = NewDoc();
    d->timeDescriptor_.SetUpdateTime({u, 0});
    if (c > 0) d->timeDescriptor_.SetCreateTime({c, 0});
    if (del > 0) d->timeDescriptor_.SetDeleteTime({del, 0});
    return d;
  }
  DocKeyValue* Field(Document* d, const char* key, DocValue* v, uint64_t u, uint64_t c,
                     uint64_t del = 0) {
    DocKeyValue* kv = DocKeyValue::Alloc(&arena_, false);
    kv->SetKeyValue(key, static_cast<uint32_t>(std::strlen(key)), v);
    kv->timeDescriptor_.SetUpdateTime({u, 0});
    if (c > 0) kv->timeDescriptor_.SetCreateTime({c, 0});
    if (del > 0) kv->timeDescriptor_.SetDeleteTime({del, 0});
    d->AppendElement(kv, true);
    return kv;
  }
  DocValue* I64(int64_t x) {
    DocValue* v = DocValue::Alloc(&arena_);
    v->SetInt64(x);
    return v;
  }
  DocValue* Str(const char* s) {
    DocValue* v = DocValue::Alloc(&arena_);
    v->SetUtf8(&arena_, s, static_cast<uint32_t>(std::strlen(s)));
    return v;
  }
  DocValue* Map() {
    DocValue* v = DocValue::Alloc(&arena_);
    Document* m = Document::Alloc(&arena_, false, false);
    DocKeyValue* kv = DocKeyValue::Alloc(&arena_, false);
    kv->SetKeyValue("in", 2, I64(1));
    kv->timeDescriptor_.SetCreateTime({1, 0});
    kv->timeDescriptor_.SetUpdateTime({1, 0});
    m->AppendElement(kv, true);
    v->SetDocument(m);
    return v;
  }
  DocValue* Arr() {
    DocValue* v = DocValue::Alloc(&arena_);
    Document* a = Document::Alloc(&arena_, false, true);
    DocKeyValue* kv = DocKeyValue::Alloc(&arena_, true);
    kv->SetArrayAbsIndexAndValue(0, I64(1));
    kv->timeDescriptor_.SetCreateTime({1, 0});
    kv->timeDescriptor_.SetUpdateTime({1, 0});
    a->AppendElement(kv, false);
    v->SetArray(a);
    return v;
  }

  Document* Merge(std::vector<Document*> docs, bool keepDeletes = false,
                  std::vector<const char*> fields = {}, bool finalReduce = false,
                  bool insOrder = false) {
    std::vector<size_t> lens;
    for (const char* f : fields) lens.push_back(std::strlen(f));
    reducer_.Init(1, 0, 0, 0, 0, 0, 0, static_cast<int>(fields.size()), fields.data(), lens.data(),
                  keepDeletes, false, 0, insOrder, finalReduce, false, false, false);
    called_ = false;
    merged_ = nullptr;
    EXPECT_EQ(reducer_.Reduce(&arena_, static_cast<int>(docs.size()), docs.data(), nullptr, nullptr,
                              &DocReducerTest::Out, this),
              0);
    return merged_;
  }
  static void Out(void* arg, Document* d) {
    auto* t = static_cast<DocReducerTest*>(arg);
    t->called_ = true;
    t->merged_ = d;
  }

  RowColReducer reducer_;
  bool called_ = false;
  Document* merged_ = nullptr;
};

TEST_F(DocReducerTest, NoInputsCallNothingAndOneVersionPassesThrough) {
  reducer_.Init(1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, false, false, 0, false, false, false,
                false, false);
  EXPECT_EQ(reducer_.Reduce(&arena_, 0, nullptr, nullptr, nullptr, &DocReducerTest::Out, this), 0);
  EXPECT_FALSE(called_);
  Document* a = Version(10, 5);
  Field(a, "x", I64(1), 10, 5);
  EXPECT_EQ(Merge({a}), a);
}

TEST_F(DocReducerTest, FieldRulesByTimeAndType) {
  struct Side {
    int kind;  // 0 int64, 1 string, 2 map, 3 array
    const char* s;
    uint64_t u, c, del;
  };
  struct Case {
    const char* name;
    Side a, b;
    bool keepDeletes;
    int expectType;  // 0: field left out
    const char* expectStr;
  } cases[] = {
      {"map at 10, string at 20: the string",
       {2, "", 10, 10, 0},
       {1, "s", 20, 20, 0},
       false,
       FIELD_TYPE_UTF8,
       "s"},
      {"string at 20, map at 10: the string",
       {1, "s", 20, 20, 0},
       {2, "", 10, 10, 0},
       false,
       FIELD_TYPE_UTF8,
       "s"},
      {"int64 and string at one time: the int64",
       {1, "s", 20, 20, 0},
       {0, "", 20, 20, 0},
       false,
       FIELD_TYPE_INT64,
       nullptr},
      {"abc and abd: abd",
       {1, "abc", 20, 20, 0},
       {1, "abd", 20, 20, 0},
       false,
       FIELD_TYPE_UTF8,
       "abd"},
      {"abd and abc: abd",
       {1, "abd", 20, 20, 0},
       {1, "abc", 20, 20, 0},
       false,
       FIELD_TYPE_UTF8,
       "abd"},
      {"partial array after a map deletes it",
       {2, "", 10, 10, 0},
       {3, "", 20, 0, 0},
       false,
       0,
       nullptr},
      {"partial array after a map, deletes kept",
       {2, "", 10, 10, 0},
       {3, "", 20, 0, 0},
       true,
       FIELD_TYPE_ARRAY,
       nullptr},
      {"partial map after an array leaves the array",
       {3, "", 10, 10, 0},
       {2, "", 20, 0, 0},
       false,
       FIELD_TYPE_ARRAY,
       nullptr},
      {"own delete after every update",
       {1, "s", 10, 10, 30},
       {1, "t", 20, 20, 0},
       false,
       0,
       nullptr},
      {"own delete kept as a marker",
       {1, "s", 10, 10, 30},
       {1, "t", 20, 20, 0},
       true,
       FIELD_TYPE_NULL,
       nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Document*> docs;
    for (const Side* s : {&c.a, &c.b}) {
      Document* d = Version(50, 1);
      DocValue* v = s->kind == 0 ? I64(7) : s->kind == 1 ? Str(s->s) : s->kind == 2 ? Map() : Arr();
      Field(d, "f", v, s->u, s->c, s->del);
      docs.push_back(d);
    }
    Document* m = Merge(docs, c.keepDeletes);
    ASSERT_NE(m, nullptr) << c.name;
    DocKeyValue* f = m->GetKeyValueAtPath("f", 1);
    if (c.expectType == 0) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->value_->type, c.expectType) << c.name;
    if (c.expectStr != nullptr) {
      EXPECT_EQ(std::string(f->value_->value.v_utf8->data, f->value_->value.v_utf8->len),
                c.expectStr)
          << c.name;
    }
    if (c.expectType == FIELD_TYPE_NULL) {
      EXPECT_EQ(f->timeDescriptor_.GetDeleteTime().time_, 30u) << c.name;
    } else if (c.expectType == FIELD_TYPE_UTF8) {
      EXPECT_FALSE(f->timeDescriptor_.GetDeleteTime().IsValid()) << c.name;
    }
  }
}

TEST_F(DocReducerTest, DocumentDeleteRemovesOlderFieldsWithoutMarkers) {
  Document* a = Version(10, 5);
  Field(a, "x", I64(1), 10, 5);
  Document* b = Version(20, 0, 15);  // a partial update that deletes up to 15
  Field(b, "y", I64(2), 20, 20);
  Document* m = Merge({a, b}, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetKeyValueAtPath("x", 1), nullptr);
  EXPECT_NE(m->GetKeyValueAtPath("y", 1), nullptr);
}

TEST_F(DocReducerTest, TimeToLiveLowersTheFloorForLiveVersions) {
  for (bool withB : {true, false}) {
    Document* a = Version(80, 0);
    Field(a, "x", I64(1), 80, 80);
    Document* b = Version(140, 130);
    Field(b, "y", I64(2), 140, 130);
    std::vector<Document*> docs = {a};
    if (withB) docs.push_back(b);
    ProcessDocsForTTLExpiry(docs.data(), static_cast<int>(docs.size()), 100, 50);
    EXPECT_EQ(docs[0] != nullptr, withB);
  }
}

TEST_F(DocReducerTest, ProjectionKeepsOnlyThePaths) {
  auto build = [&](uint64_t t) {
    Document* d = Version(t, 1);
    DocValue* v = DocValue::Alloc(&arena_);
    Document* a = Document::Alloc(&arena_, false, false);
    for (const char* k : {"b", "c", "d"}) {
      DocKeyValue* kv = DocKeyValue::Alloc(&arena_, false);
      kv->SetKeyValue(k, 1, I64(t));
      kv->timeDescriptor_.SetCreateTime({t, 0});
      kv->timeDescriptor_.SetUpdateTime({t, 0});
      a->AppendElement(kv, true);
    }
    v->SetDocument(a);
    Field(d, "a", v, t, t);
    Field(d, "z", I64(3), t, t);
    return d;
  };
  Document* m = Merge({build(10), build(20)}, false, {"a.b", "a.c"});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetKeyValueAtPath("z", 1), nullptr);
  EXPECT_NE(m->GetKeyValueAtPath("a.b", 3), nullptr);
  EXPECT_NE(m->GetKeyValueAtPath("a.c", 3), nullptr);
  EXPECT_EQ(m->GetKeyValueAtPath("a.d", 3), nullptr);
  EXPECT_EQ(Merge({build(10)}, false, {"q"}), nullptr);
  EXPECT_TRUE(called_);
  // Projection through a string: left out.
  Document* s = Version(10, 1);
  Field(s, "a", Str("x"), 10, 10);
  Document* r = Merge({s, Version(5, 1)}, false, {"a.b", "w"});
  EXPECT_EQ(r, nullptr);
}

TEST_F(DocReducerTest, FinalMergeSelectsOneProjectedArrayElement) {
  Document* d = Version(10, 1);
  DocValue* v = DocValue::Alloc(&arena_);
  Document* arr = Document::Alloc(&arena_, false, true);
  for (const char* s : {"x", "y", "z"}) {
    DocKeyValue* kv = DocKeyValue::Alloc(&arena_, true);
    auto* idx = ArrayIndexDescriptor::Alloc(&arena_);
    idx->type_ = ArrayIndexTypeAssociative;
    idx->uniqSize_ = 1;
    idx->uniq_[0] = static_cast<uint8_t>(s[0]);
    kv->SetArrayKeyValue(idx, Str(s));
    kv->timeDescriptor_.SetCreateTime({10, 0});
    kv->timeDescriptor_.SetUpdateTime({10, 0});
    arr->AppendElement(kv, false);
  }
  v->SetArray(arr);
  Field(d, "a", v, 10, 10);
  Document* m = Merge({d, Version(5, 1)}, false, {"a[1]"}, true);
  ASSERT_NE(m, nullptr);
  Document* got = m->getArrayDoc(Ref("a"));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->NumChildren(), 1u);
  DocKeyValue* e = got->GetKeyValueAtIndex(0);
  EXPECT_EQ(e->arrayIndexDescriptor_->type_, ArrayIndexTypeAbsolute);
  EXPECT_EQ(e->arrayIndexDescriptor_->index_.time_, 1u);
  EXPECT_EQ(e->value_->value.v_utf8->data[0], 'y');
  Document* whole = Merge({d, Version(5, 1)}, false, {"a[1]"}, false);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->getArrayDoc(Ref("a"))->NumChildren(), 3u);
}

TEST_F(DocReducerTest, InsertionOrderOldestFieldFirst) {
  Document* a = Version(300, 100);
  Field(a, "x", I64(1), 100, 100);
  Field(a, "y", I64(1), 300, 300);
  Document* b = Version(200, 200);
  Field(b, "z", I64(1), 200, 200);
  Document* m = Merge({a, b}, false, {}, false, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetKeyValueAtPath("x", 1)->orderOfField_, 0u);
  EXPECT_EQ(m->GetKeyValueAtPath("z", 1)->orderOfField_, 1u);
  EXPECT_EQ(m->GetKeyValueAtPath("y", 1)->orderOfField_, 2u);
}

TEST_F(DocReducerTest, OrderMergeTiesGapsAndLargeNumbers) {
  Document* m = NewDoc();
  for (const char* k : {"p", "q", "r", "s", "t"}) Field(m, k, I64(1), 1, 1);
  TimeAndUniq t100{100, 0}, t200{200, 0}, tBig{uint64_t{1} << 33, 0};
  PerElemInfo e0[] = {{0, 0, &t100}, {1, 2, &t200}, {2, 0xFFFFFFF0u, &tBig}};
  PerElemInfo e1[] = {{3, 0, &t100}};
  DocInfo info[2] = {{e0, 3, 3}, {e1, 1, 1}};
  m->GetKeyValueAtIndex(4)->orderOfField_ = kUnorderedField;
  UpdateAndMergeOrderOfField(false, &arena_, m, info, 2);
  // Equal create times and order numbers: the earlier record first.
  EXPECT_EQ(m->GetKeyValueAtIndex(0)->orderOfField_, 0u);
  EXPECT_EQ(m->GetKeyValueAtIndex(3)->orderOfField_, 1u);
  EXPECT_EQ(m->GetKeyValueAtIndex(1)->orderOfField_, 2u);
  EXPECT_EQ(m->GetKeyValueAtIndex(2)->orderOfField_, 3u);
  EXPECT_EQ(m->GetKeyValueAtIndex(4)->orderOfField_, 4u);
}

TEST_F(DocReducerTest, ReplicationOfAWholeDocumentDeleteDeletesEachProjectedLeaf) {
  struct Case {
    std::vector<const char*> fields;
    std::vector<const char*> deletedLeaves;
    const char* emptyMap;  // left without fields by a malformed path
  } cases[] = {
      {{"a.b", "a.c", "x"}, {"a.b", "a.c", "x"}, nullptr},
      {{"a.b..c"}, {}, "a.b"},
  };
  for (const Case& c : cases) {
    std::vector<size_t> lens;
    for (const char* f : c.fields) lens.push_back(std::strlen(f));
    std::vector<const char*> fields = c.fields;
    reducer_.Init(1, 0, 0, 0, 0, 0, 0, static_cast<int>(fields.size()), fields.data(), lens.data(),
                  true, false, 0, false, false, false, false, false);
    reducer_.SetIsReplWithProjection(true);
    Document* gone = Version(50, 0, 50);
    ASSERT_EQ(reducer_.Reduce(&arena_, 1, &gone, nullptr, nullptr, &DocReducerTest::Out, this), 0);
    ASSERT_NE(merged_, nullptr) << c.fields[0];
    EXPECT_FALSE(merged_->timeDescriptor_.GetDeleteTime().IsValid());
    for (const char* leaf : c.deletedLeaves) {
      DocKeyValue* kv = merged_->GetKeyValueAtPath(leaf, static_cast<uint32_t>(std::strlen(leaf)));
      ASSERT_NE(kv, nullptr) << leaf;
      EXPECT_EQ(kv->value_->type, FIELD_TYPE_NULL) << leaf;
      EXPECT_EQ(kv->timeDescriptor_.GetDeleteTime().time_, 50u) << leaf;
      EXPECT_EQ(kv->timeDescriptor_.GetUpdateTime().time_, 50u) << leaf;
    }
    EXPECT_EQ(merged_->HasDeletes(), !c.deletedLeaves.empty());
    if (c.emptyMap != nullptr) {
      DocValue* m = merged_->GetValueAtPath(c.emptyMap, 3);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(m->type, FIELD_TYPE_DOCUMENT);
      EXPECT_FALSE(m->Doc()->HasFields());
    }
  }
}

TEST_F(DocReducerTest, FailedLazyDecodeIsReturned) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{1});
  std::string good = Serialize(d);
  std::string bad = good.substr(0, good.size() - 4);
  const char* bufs[] = {good.data(), bad.data()};
  size_t lens[] = {good.size(), bad.size()};
  reducer_.Init(1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, false, false, 0, false, false, false,
                false, false);
  called_ = false;
  EXPECT_EQ(reducer_.ReduceJson(&arena_, 2, bufs, lens, nullptr, &DocReducerTest::Out, this),
            EINVAL);
  EXPECT_FALSE(called_);
}

TEST_F(DocReducerTest, CommonLen) {
  EXPECT_EQ(CommonLen("a.b", 3, "a.c", 3), 2u);
  EXPECT_EQ(CommonLen("", 0, "a", 1), 0u);
  EXPECT_EQ(CommonLen("x", 1, "y", 1), 0u);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
