// The JSON condition: one field of a family's document against a value.
#include <cerrno>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/table_filter_kinds.h"
#include "standin/cluster/table_json.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kDocumentValueComparator[] = "45a94888";
constexpr char kOperandField[] = "X";

class ConditionFilter final : public ReadFilter {
 public:
  ConditionFilter(FilterMsg msg, ConditionFilterProto body, std::unique_ptr<Arena> arena,
                  rowfmt::DocValue* operand)
      : msg_(std::move(msg)), body_(std::move(body)), arena_(std::move(arena)), operand_(operand) {}

  bool Passes(const std::string&, const ReadRow& row) override {
    const CompareOpProto op = body_.filtercomparator().compareop();
    const rowfmt::DocValue* value = nullptr;
    Arena arena;
    for (const FamilyBytes& f : row) {
      if (f.id != body_.familyid()) continue;
      std::string why;
      rowfmt::Document* d = ParseJsonPart(&arena, f.bytes, &why);
      const std::string& path = body_.fieldpath();
      if (d) value = d->GetValueAtPath(path.data(), static_cast<uint32_t>(path.size()));
    }
    if (!value || !value->IsComparableTo(operand_)) return op == NOT_EQUAL;
    return Holds(op, value->CompareTo(operand_));
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  ConditionFilterProto body_;
  std::unique_ptr<Arena> arena_;  // holds the operand
  rowfmt::DocValue* operand_;
};

}  // namespace

int32_t MakeConditionFilter(const FilterMsg& msg, const ReadTarget& t,
                            std::unique_ptr<ReadFilter>* out) {
  ConditionFilterProto body;
  if (!t.json || !ParseMessage(&body, msg.serializedstate())) return EINVAL;
  bool known = false;
  for (const ColumnFamilyAttr& f : t.families)
    known = known || f.schfamily().id() == body.familyid();
  const FilterComparatorProto& fc = body.filtercomparator();
  if (!known || fc.comparator().name() != kDocumentValueComparator ||
      (fc.comparatormode() != CMP_UNKNOWN && fc.comparatormode() != CMP_VALUE)) {
    return EINVAL;
  }
  BinaryComparatorProto cmp;
  if (!ParseMessage(&cmp, fc.comparator().serializedcomparator()) || cmp.onidfield()) {
    return EINVAL;
  }
  auto arena = std::make_unique<Arena>();
  std::string why;
  rowfmt::Document* d = ParseJsonPart(arena.get(), cmp.comparable(), &why);
  rowfmt::DocValue* operand = d ? d->GetValueAtPath(kOperandField, 1) : nullptr;
  if (!operand || !operand->IsComparable()) return EINVAL;
  *out = std::make_unique<ConditionFilter>(msg, std::move(body), std::move(arena), operand);
  return 0;
}

}  // namespace tyrn::fs::standin
