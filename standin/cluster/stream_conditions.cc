#include "standin/cluster/stream_conditions.h"

#include <cerrno>
#include <string>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/proto_io.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kRowFilter[] = "469dbd04";
constexpr char kFilterList[] = "a42ebf64";
constexpr char kConditionFilter[] = "8cbdcd12";
constexpr char kNullComparator[] = "8543f5eb";
constexpr char kJsonBinaryComparator[] = "45a94888";
constexpr int kMaxDepth = 16;

// The integer at `path` of a serialised document.
bool IntegerAt(const std::string& doc, const std::string& path, int64_t* out) {
  Arena arena;
  rowfmt::Document* d = nullptr;
  if (rowfmt::RowColDecoder::DecodeJsonDocFromBuffer(&arena, doc.data(), doc.size(), true, nullptr,
                                                     &d) != 0) {
    return false;
  }
  return d->getLong(StringRef(path.data(), path.size()), *out) == 0;
}

bool Compare(CompareOpProto op, int64_t a, int64_t b) {
  switch (op) {
    case LESS:
      return a < b;
    case LESS_OR_EQUAL:
      return a <= b;
    case EQUAL:
      return a == b;
    case NOT_EQUAL:
      return a != b;
    case GREATER_OR_EQUAL:
      return a >= b;
    case GREATER:
      return a > b;
    default:
      return false;
  }
}

class RowExists final : public ReadFilter {
 public:
  RowExists(FilterMsg msg, bool wantRow) : msg_(std::move(msg)), wantRow_(wantRow) {}
  bool Passes(const std::string&, const ReadRow& row) override { return row.empty() != wantRow_; }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  bool wantRow_;
};

class FieldCompare final : public ReadFilter {
 public:
  FieldCompare(FilterMsg msg, int32_t family, std::string path, CompareOpProto op, int64_t operand)
      : msg_(std::move(msg)), family_(family), path_(std::move(path)), op_(op), operand_(operand) {}
  bool Passes(const std::string&, const ReadRow& row) override {
    for (const FamilyBytes& f : row) {
      int64_t stored = 0;
      if (f.id == family_ && IntegerAt(f.bytes, path_, &stored)) {
        return Compare(op_, stored, operand_);
      }
    }
    return false;
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  int32_t family_;
  std::string path_;
  CompareOpProto op_;
  int64_t operand_;
};

class AnyOrAll final : public ReadFilter {
 public:
  AnyOrAll(FilterMsg msg, bool any, std::vector<std::unique_ptr<ReadFilter>> parts)
      : msg_(std::move(msg)), any_(any), parts_(std::move(parts)) {}
  bool Passes(const std::string& key, const ReadRow& row) override {
    for (auto& p : parts_) {
      if (p->Passes(key, row) == any_) return any_;
    }
    return !any_;
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  bool any_;
  std::vector<std::unique_ptr<ReadFilter>> parts_;
};

int32_t Make(const FilterMsg& msg, const ReadTarget& t, int depth,
             std::unique_ptr<ReadFilter>* out);

int32_t MakeRowExists(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out) {
  RowFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  const FilterComparatorProto& fc = body.filtercomparator();
  if (fc.comparator().name() != kNullComparator) return EINVAL;
  if (fc.compareop() != EQUAL && fc.compareop() != NOT_EQUAL) return EINVAL;
  *out = std::make_unique<RowExists>(msg, fc.compareop() == NOT_EQUAL);
  return 0;
}

int32_t MakeFieldCompare(const FilterMsg& msg, const ReadTarget& t,
                         std::unique_ptr<ReadFilter>* out) {
  ConditionFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  const FilterComparatorProto& fc = body.filtercomparator();
  BinaryComparatorProto cmp;
  if (fc.comparator().name() != kJsonBinaryComparator ||
      !ParseMessage(&cmp, fc.comparator().serializedcomparator())) {
    return EINVAL;
  }
  int64_t operand = 0;
  if (!IntegerAt(cmp.comparable(), "X", &operand)) return EINVAL;
  bool known = false;
  for (const ColumnFamilyAttr& f : t.families) known |= f.schfamily().id() == body.familyid();
  if (!known || body.fieldpath().empty()) return EINVAL;
  *out = std::make_unique<FieldCompare>(msg, body.familyid(), body.fieldpath(), fc.compareop(),
                                        operand);
  return 0;
}

int32_t MakeList(const FilterMsg& msg, const ReadTarget& t, int depth,
                 std::unique_ptr<ReadFilter>* out) {
  FilterListProto body;
  if (!ParseMessage(&body, msg.serializedstate()) || depth >= kMaxDepth) return EINVAL;
  std::vector<std::unique_ptr<ReadFilter>> parts;
  for (const FilterMsg& f : body.filters()) {
    std::unique_ptr<ReadFilter> part;
    if (int32_t err = Make(f, t, depth + 1, &part)) return err;
    if (!part) return EINVAL;
    parts.push_back(std::move(part));
  }
  const bool any = body.op() == FilterListProto_OperatorProto_MUST_PASS_ONE;
  *out = std::make_unique<AnyOrAll>(msg, any, std::move(parts));
  return 0;
}

int32_t Make(const FilterMsg& msg, const ReadTarget& t, int depth,
             std::unique_ptr<ReadFilter>* out) {
  if (msg.id() == kRowFilter) return MakeRowExists(msg, out);
  if (msg.id() == kConditionFilter) return MakeFieldCompare(msg, t, out);
  if (msg.id() == kFilterList) return MakeList(msg, t, depth, out);
  return EINVAL;
}

}  // namespace

bool MakeJsonCondition(const FilterMsg& msg, const ReadTarget& t, std::unique_ptr<ReadFilter>* out,
                       int32_t* status) {
  if (msg.id() != kRowFilter && msg.id() != kConditionFilter && msg.id() != kFilterList) {
    return false;
  }
  *status = t.json ? Make(msg, t, 0, out) : EINVAL;
  return true;
}

}  // namespace tyrn::fs::standin
