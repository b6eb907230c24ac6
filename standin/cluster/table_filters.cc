#include "standin/cluster/table_filters.h"

#include <cerrno>

#include "fs/proto/proto_io.h"
#include "standin/cluster/table_cells.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kPageFilter[] = "36affe15";
constexpr char kSingleColumnValueFilter[] = "3d83d73d";
constexpr char kBinaryComparator[] = "05f39865";
constexpr char kPrefixFilter[] = "e560ec58";

// Rows whose key begins with the prefix.
class PrefixFilter final : public ReadFilter {
 public:
  PrefixFilter(FilterMsg msg, std::string prefix)
      : msg_(std::move(msg)), prefix_(std::move(prefix)) {}
  bool Passes(const std::string& key, const ReadRow&) override {
    return key.compare(0, prefix_.size(), prefix_) == 0;
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  std::string prefix_;
};

class PageFilter final : public ReadFilter {
 public:
  PageFilter(FilterMsg msg, PageFilterProto body) : msg_(std::move(msg)), body_(body) {}
  bool Passes(const std::string&, const ReadRow&) override {
    if (Exhausted()) return false;
    body_.set_rowsaccepted(body_.rowsaccepted() + 1);
    return true;
  }
  bool Exhausted() const override { return body_.rowsaccepted() >= body_.pagesize(); }
  FilterMsg State() const override {
    FilterMsg out = msg_;
    SerializeMessage(body_, out.mutable_serializedstate());
    return out;
  }

 private:
  FilterMsg msg_;
  PageFilterProto body_;
};

bool Holds(CompareOpProto op, int cmp) {
  switch (op) {
    case LESS:
      return cmp < 0;
    case LESS_OR_EQUAL:
      return cmp <= 0;
    case EQUAL:
      return cmp == 0;
    case NOT_EQUAL:
      return cmp != 0;
    case GREATER_OR_EQUAL:
      return cmp >= 0;
    case GREATER:
      return cmp > 0;
    case NO_OP:
      return false;
  }
  return false;
}

class SingleColumnValueFilter final : public ReadFilter {
 public:
  SingleColumnValueFilter(FilterMsg msg, SingleColumnValueFilterProto body, int32_t family,
                          std::string operand)
      : msg_(std::move(msg)), body_(std::move(body)), family_(family), operand_(operand) {}

  bool Passes(const std::string&, const ReadRow& row) override {
    bool found = false;
    for (const FamilyBytes& f : row) {
      if (f.id != family_) continue;
      StoredFamily cells;
      std::string why;
      if (!ReadCells(f.bytes, &cells, &why)) return false;
      for (const StoredCell& c : cells.cells) {
        bool value = c.kind == StoredCell::Kind::kValue;
        if (!value || c.qualifier != body_.columnqualifier()) continue;
        // Versions come newest first: the first is the latest.
        if (Holds(body_.filtercomparator().compareop(), c.value.compare(operand_))) return true;
        found = true;
        if (body_.latestversiononly()) return false;
      }
    }
    return !found && !body_.filterifmissing();
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  SingleColumnValueFilterProto body_;
  int32_t family_;  // 0: the table has no such family, so the column is missing
  std::string operand_;
};

int32_t MakeSingleColumnValue(const FilterMsg& msg, const ReadTarget& t,
                              std::unique_ptr<ReadFilter>* out) {
  SingleColumnValueFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  const FilterComparatorProto& fc = body.filtercomparator();
  if (fc.comparatormode() != CMP_UNKNOWN && fc.comparatormode() != CMP_VALUE) return EINVAL;
  if (fc.comparator().name() != kBinaryComparator) return EINVAL;
  BinaryComparatorProto cmp;
  if (!ParseMessage(&cmp, fc.comparator().serializedcomparator()) || cmp.onidfield()) {
    return EINVAL;
  }
  int32_t family = 0;
  for (const ColumnFamilyAttr& f : t.families) {
    if (f.schfamily().name() == body.columnfamily()) family = f.schfamily().id();
  }
  *out = std::make_unique<SingleColumnValueFilter>(msg, std::move(body), family, cmp.comparable());
  return 0;
}

}  // namespace

int32_t MakeReadFilter(const FilterMsg& msg, const ReadTarget& t,
                       std::unique_ptr<ReadFilter>* out) {
  out->reset();
  if (!msg.has_id() && !msg.has_serializedstate()) return 0;
  if (msg.id() == kPageFilter) {
    PageFilterProto body;
    if (!ParseMessage(&body, msg.serializedstate()) || body.pagesize() < 0) return EINVAL;
    *out = std::make_unique<PageFilter>(msg, body);
    return 0;
  }
  if (msg.id() == kSingleColumnValueFilter && !t.json) return MakeSingleColumnValue(msg, t, out);
  if (msg.id() == kPrefixFilter) {
    PrefixFilterProto body;
    if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
    *out = std::make_unique<PrefixFilter>(msg, body.prefix());
    return 0;
  }
  return EINVAL;
}

}  // namespace tyrn::fs::standin
