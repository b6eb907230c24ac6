// The check of a put's JSON part must give the verdict, the reason and the
// count that decoding the part in full gives, on whole, cut and damaged
// documents, compressed or not.
#include "standin/cluster/table_json_check.h"

#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "fs/common/compress/compression_type.h"
#include "standin/cluster/table_json.h"
#include "tests/common/doc_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

using rowfmt::Document;

class TableJsonCheckTest : public rowfmt::DocTest {
 protected:
  std::deque<std::string> kept_;

  const char* Keep(const std::string& s) {
    char* p = arena_.Allocate(s.size() + 1);
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }

  // A document of every kind of field, nested, with a count of either width.
  std::string RandomPart(std::mt19937& rng) {
    Document* d = NewDoc();
    const int fields = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < fields; f++) {
      // Field names are not copied: the arena keeps them.
      const char* path = Keep(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)) +
                              (rng() % 3 == 0 ? ".n" + std::to_string(rng() % 3) : ""));
      switch (rng() % 5) {
        case 0:
          d->set(Ref(path), static_cast<int64_t>(rng()));
          break;
        case 1:
          // Values are not copied either.
          d->set(Ref(path), kept_.emplace_back(rng() % 300, 'x'));
          break;
        case 2:
          d->set(Ref(path), rng() % 2 == 0);
          break;
        case 3: {
          const std::string& b = kept_.emplace_back(rng() % 40, static_cast<char>(rng()));
          d->set(Ref(path), reinterpret_cast<const unsigned char*>(b.data()),
                 static_cast<uint32_t>(b.size()));
          break;
        }
        default: {
          auto** values = reinterpret_cast<rowfmt::DocValue**>(
              arena_.AllocateAligned(sizeof(rowfmt::DocValue*) * 3));
          for (int i = 0; i < 3; i++) {
            values[i] = rowfmt::DocValue::Alloc(&arena_);
            values[i]->SetInt64(i);
          }
          d->setArray(Ref(path), values, 3);
          break;
        }
      }
    }
    switch (rng() % 3) {
      case 0:
        d->set(Ref("c"), static_cast<signed char>(rng() % 70));
        break;
      case 1:
        d->set(Ref("c"), static_cast<int64_t>(rng() % 70));
        break;
      default:
        break;
    }
    std::string part = Serialize(d);
    if (rng() % 2 == 0) {
      StringRef z = Document::CompressSerializedDoc(StringRef(part.data(), part.size()), false,
                                                    CompressionType::LZ4, &arena_);
      part.assign(z.data(), z.size());
    }
    return part;
  }

  static std::string Damaged(std::mt19937& rng, std::string part) {
    switch (rng() % 3) {
      case 0:
        return part.substr(0, rng() % part.size());
      case 1:
        part[rng() % part.size()] = static_cast<char>(rng());
        return part;
      default:
        return part + std::string(1 + rng() % 3, static_cast<char>(rng()));
    }
  }

  // "ok N" with the count, or the reason, as each reading gives it.
  std::string Decoded(const std::string& part) {
    std::string why;
    Document* d = ParseJsonPart(&arena_, part, &why);
    if (d == nullptr) return why;
    int8_t small = 0;
    int64_t wide = 0;
    if (d->getInt8(Ref("c"), small) == 0) return "ok " + std::to_string(small);
    return "ok " + std::to_string(d->getLong(Ref("c"), wide) == 0 ? wide : 0);
  }
  static std::string Checked(const std::string& part) {
    std::string why;
    JsonPartFacts facts;
    if (!CheckJsonPart(part, &facts, &why)) return why;
    return "ok " + std::to_string(facts.count);
  }
};

TEST_F(TableJsonCheckTest, TheCheckAgreesWithTheFullDecodeOnWholeAndDamagedParts) {
  std::mt19937 rng(1230);
  int refused = 0;
  for (int round = 0; round < 3000; round++) {
    std::string part = RandomPart(rng);
    if (round % 2 == 1) part = Damaged(rng, part);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string want = Decoded(part);
    ASSERT_EQ(Checked(part), want);
    refused += want.rfind("ok", 0) != 0;
  }
  EXPECT_GT(refused, 300) << "damaged parts must be refused, too";
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
