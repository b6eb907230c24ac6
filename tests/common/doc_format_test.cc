#include <cstring>

#include "tests/common/doc_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

class DocFormatTest : public DocTest {};

TEST_F(DocFormatTest, EmptyDocumentIsThreeBytesAndSetStampsPlaceholders) {
  Document* d = NewDoc();
  EXPECT_EQ(HexOf(Serialize(d)), "00 00 00");
  d->set(Ref("a"), int64_t{5});
  EXPECT_EQ(HexOf(Serialize(d)), "00 15 07 01 05 00 61 05 00 00 00 00 00 00 00 00");
}

TEST_F(DocFormatTest, SizeDescriptorsCarryBooleansAndEscapes) {
  struct Case {
    const char* name;
    std::string key;
    int type;
    uint32_t valueLen;
    std::string descriptor;
  };
  std::string key300(300, 'k');
  Case cases[] = {
      {"bool", "b", FIELD_TYPE_BOOL, 1, Bytes({0x81})},
      {"utf8 5", "s", FIELD_TYPE_UTF8, 5, Bytes({0x51})},
      {"utf8 20", "s", FIELD_TYPE_UTF8, 20, Bytes({0xC1, 20})},
      {"int8 key 300", key300, FIELD_TYPE_INT8, 0, Bytes({253, 0x2C, 0x01})},
  };
  for (const Case& c : cases) {
    KeyValueSizeDescriptor sd;
    sd.Init(static_cast<uint8_t>(c.type), static_cast<uint32_t>(c.key.size()),
            c.type == FIELD_TYPE_BOOL ? 0 : c.valueLen, -1);
    std::string out;
    ByteWriter w(StringPrinter, &out);
    sd.Serialize(static_cast<uint32_t>(c.key.size()), c.valueLen, &w);
    EXPECT_EQ(HexOf(out), HexOf(c.descriptor)) << c.name;
    uint32_t k = 0, v = 0;
    ByteReader r(out.data(), out.size());
    ASSERT_EQ(sd.Deserialize(&k, &v, &r), 0) << c.name;
    EXPECT_EQ(k, c.key.size()) << c.name;
    EXPECT_EQ(v, c.valueLen) << c.name;
  }
}

TEST_F(DocFormatTest, ArrayElementsGetAssociativeIndexes) {
  Document* d = NewDoc();
  DocValue* vals[2];
  for (int i = 0; i < 2; i++) {
    vals[i] = DocValue::Alloc(&arena_);
    vals[i]->SetInt32(7 + i);
  }
  d->setArray(Ref("a"), vals, 2);
  EXPECT_EQ(d->getArrayDoc(Ref("a"))->FindElement(1u), 1);
  std::string bytes = Serialize(d);
  // Root header, then a: type 17, size (key 1, value length), times, order, key.
  std::string first = Bytes({0x06, 0x04, 0x05, 0x01, 0x00, 7, 0, 0, 0});
  EXPECT_NE(bytes.find(first), std::string::npos) << HexOf(bytes);
  int err = 0;
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  EXPECT_TRUE(back->Equals(d));
}

TEST_F(DocFormatTest, TimeValuesTakeTheirLowBytes) {
  Document* d = NewDoc();
  DocValue* neg = DocValue::Alloc(&arena_);
  neg->SetDate(-1);
  DocValue* small = DocValue::Alloc(&arena_);
  small->SetDate(200);
  d->set(Ref("n"), neg);
  d->set(Ref("s"), small);
  std::string bytes = Serialize(d);
  // Field n: type, size (value length 8 in the high nibble), times, order, key.
  EXPECT_NE(bytes.find(Bytes({0x0B, 0x81, 0x05, 0x00, 'n'})), std::string::npos) << HexOf(bytes);
  EXPECT_NE(bytes.find(Bytes({0x0B, 0x11, 0x05, 0x01, 's', static_cast<char>(200)})),
            std::string::npos);
  int err = 0;
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(back->GetValueAtPath("n", 1)->value.v_date, -1);
  EXPECT_EQ(back->GetValueAtPath("s", 1)->value.v_date, 200);
}

TEST_F(DocFormatTest, TruncatedInputGivesPartialOrInvalid) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{5});
  std::string s("hello");
  d->set(Ref("b"), s);
  std::string bytes = Serialize(d);
  // Cut inside a's 8-byte value, and inside b's string.
  size_t inNumber = bytes.find('a') + 3;
  size_t inString = bytes.find("hel") + 2;
  for (bool partial : {false, true}) {
    int err = 0;
    Parse(bytes.substr(0, inNumber), &err, true, partial);
    EXPECT_EQ(err, partial ? kPartialInput : EINVAL);
    Parse(bytes.substr(0, inString), &err, true, partial);
    EXPECT_EQ(err, EINVAL);
  }
}

TEST_F(DocFormatTest, MalformedServerInputIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string deep;
  deep += Bytes({0x00, 0x00});
  for (int i = 0; i < 600; i++) deep += Bytes({0x10, 0x11, 0x00, 0x00, 'd'});
  Case cases[] = {
      {"invalid type 18", Bytes({0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 'x', 0x00})},
      {"truncated key", Bytes({0x00, 0x00, 0x04, 0x05, 0x00, 0x00, 'x'})},
      {"date length 9",
       Bytes({0x00, 0x00, 0x0B, 0x91, 0x00, 0x00, 'x', 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})},
      {"uniquifier count 5",
       Bytes({0x00, 0x00, 0x11, 0x41, 0x00, 0x00, 'a', 0x06, 0x04, 0x00, 0xC1, 5, 4, 0, 0, 0, 0})},
      {"uniquifier length 5", Bytes({0x00, 0x00, 0x11, 0x41, 0x00, 0x00, 'a', 0x06, 0x04, 0x00,
                                     0xC1, 1, 5, 1, 2, 3, 4, 5})},
      {"nesting beyond 512", deep},
      {"relative external time without reference",
       Bytes({0x00, 0x02, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 'x', 1, 0})},
  };
  for (const Case& c : cases) {
    int err = 0;
    Parse(c.bytes, &err);
    EXPECT_EQ(err, EINVAL) << c.name;
  }
}

TEST_F(DocFormatTest, WritingRefusesNestingBeyondTheLimit) {
  Document* d = NewDoc();
  std::string path = "a";
  for (int i = 0; i < 520; i++) path += ".a";
  d->set(StringRef(path.data(), path.size()), int64_t{1});
  EXPECT_EQ(d->GetRowColSerializedSize(false), 0u);
  char buf[16];
  EXPECT_EQ(d->SerializeToBuffer(buf, sizeof(buf), false, nullptr, nullptr), EINVAL);
}

TEST_F(DocFormatTest, ChangedDocumentIsSizedAfreshAndBoundedWriterRefusesOverrun) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{5});
  uint32_t first = d->GetRowColSerializedSize(false);
  std::string s(100, 'x');
  d->set(Ref("a"), s);
  uint32_t second = d->GetRowColSerializedSize(false);
  EXPECT_GT(second, first);
  std::string small(first, '\0');
  EXPECT_EQ(d->SerializeToBuffer(small.data(), first, false, nullptr, nullptr), ENOSPC);
  EXPECT_EQ(Serialize(d).size(), second);
}

TEST_F(DocFormatTest, LazyDocumentWithRowTimeIsWrittenBackByteForByte) {
  Document* d = NewDoc();
  d->rootTimeDescriptor_.SetRowTime({0x123456789AB, 7});
  d->set(Ref("x.y"), int64_t{3});
  std::string bytes = Serialize(d, true);
  int err = 0;
  Document* lazy = Parse(bytes, &err, false);
  ASSERT_EQ(err, 0);
  EXPECT_FALSE(lazy->isFullyDecoded_);
  EXPECT_EQ(Serialize(lazy, true), bytes);
  Document* copy = lazy->CopyToArena(&arena_);
  EXPECT_FALSE(copy->isFullyDecoded_);
  ASSERT_EQ(copy->EnsureFullyDecoded(), 0);
  EXPECT_EQ(copy->GetValueAtPath("x.y", 3)->INT64Value(), 3);
}

TEST_F(DocFormatTest, HeaderWithoutTimeKeepsTheRowTimeSetBeforeParsing) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{1});
  std::string bytes = Serialize(d);  // no row time in the header
  Document* back = NewDoc();
  TimeAndUniq rowTs{5000, 2};
  back->rootTimeDescriptor_.SetRowTime(rowTs);
  ByteReader r(bytes.data(), bytes.size());
  ASSERT_EQ(back->ParseFromRowCol(&r, nullptr, true), 0);
  EXPECT_EQ(back->RowTime(), rowTs);
  // The fields' reference times were the row time.
  EXPECT_EQ(back->GetKeyValueAtPath("a", 1)->timeDescriptor_.GetUpdateTime(), rowTs);
}

TEST_F(DocFormatTest, DecimalWithLargePrecisionRoundTrips) {
  Document* d = NewDoc();
  int8_t digits[2] = {0x30, 0x39};
  DecimalValue dv{2, 70000, 2, digits};
  DocValue* v = DocValue::Alloc(&arena_);
  v->SetDecimal(&dv);
  d->set(Ref("m"), v);
  std::string bytes = Serialize(d);
  EXPECT_NE(bytes.find(Bytes({0x27, 0x70, 0x11, 0x01, 0x00, 0x02, 0x30, 0x39})), std::string::npos)
      << HexOf(bytes);
  int err = 0;
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  const DecimalValue* got = back->GetValueAtPath("m", 1)->value.v_decimal;
  EXPECT_EQ(got->precision, 70000u);
  EXPECT_EQ(got->scale, 2u);
  EXPECT_EQ(std::memcmp(got->data, digits, 2), 0);
  EXPECT_NE(static_cast<const void*>(got->data), static_cast<const void*>(bytes.data()));
}

TEST_F(DocFormatTest, ParsedStringsPointIntoTheInput) {
  Document* d = NewDoc();
  std::string s("hello");
  d->set(Ref("s"), s);
  std::string bytes = Serialize(d);
  int err = 0;
  Document* back = Parse(bytes, &err);
  ASSERT_EQ(err, 0);
  const char* p = back->getString(Ref("s"))->data;
  EXPECT_TRUE(p >= bytes.data() && p < bytes.data() + bytes.size());
}

int FailingEnd(void*) { return 0; }

TEST_F(DocFormatTest, EndCallbackOfZeroDoesNotHideAValueError) {
  std::string bytes = Bytes({0x00, 0x00, 0x03, 0x51, 0x00, 0x00, 's', 'h', 'e'});
  JsonParserCallbacks cbs;
  cbs.EndNode = FailingEnd;
  Document* d = NewDoc();
  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(d->ParseFromRowCol(&r, &cbs, true), EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
