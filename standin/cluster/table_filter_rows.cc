// The filters on row keys and cells: page, prefix, row and single-column
// value.
#include <cerrno>
#include <regex>

#include "fs/proto/proto_io.h"
#include "standin/cluster/table_cells.h"
#include "standin/cluster/table_filter_kinds.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kBinaryComparator[] = "05f39865";
constexpr char kBinaryPrefixComparator[] = "df087157";
constexpr char kNullComparator[] = "8543f5eb";
constexpr char kRegexComparator[] = "e2d7ba40";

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

class RowFilter final : public ReadFilter {
 public:
  RowFilter(FilterMsg msg, CompareOpProto op, BytesOperand operand)
      : msg_(std::move(msg)), op_(op), operand_(std::move(operand)) {}
  bool Passes(const std::string& key, const ReadRow&) override {
    return Holds(op_, operand_.Compare(key));
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  CompareOpProto op_;
  BytesOperand operand_;
};

// Whether the row exists: what the null comparator compares.
class RowExists final : public ReadFilter {
 public:
  RowExists(FilterMsg msg, bool wantRow) : msg_(std::move(msg)), wantRow_(wantRow) {}
  bool Passes(const std::string&, const ReadRow& row) override { return row.empty() != wantRow_; }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  bool wantRow_;
};

class SingleColumnValueFilter final : public ReadFilter {
 public:
  SingleColumnValueFilter(FilterMsg msg, SingleColumnValueFilterProto body, int32_t family,
                          BytesOperand operand)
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
        if (Holds(body_.filtercomparator().compareop(), operand_.Compare(c.value))) return true;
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
  BytesOperand operand_;
};

}  // namespace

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

int BytesOperand::Compare(const std::string& value) const {
  // std::string compares its bytes as unsigned char.
  int c = prefix ? value.compare(0, bytes.size(), bytes) : value.compare(bytes);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t ReadBytesOperand(const FilterComparatorProto& fc, bool prefixToo, BytesOperand* out) {
  if (fc.comparatormode() != CMP_UNKNOWN && fc.comparatormode() != CMP_VALUE) return EINVAL;
  const std::string& name = fc.comparator().name();
  out->prefix = prefixToo && name == kBinaryPrefixComparator;
  if (out->prefix) {
    BinaryPrefixComparatorProto cmp;
    if (!ParseMessage(&cmp, fc.comparator().serializedcomparator())) return EINVAL;
    out->bytes = cmp.comparable();
    return 0;
  }
  BinaryComparatorProto cmp;
  if (name != kBinaryComparator || !ParseMessage(&cmp, fc.comparator().serializedcomparator()) ||
      cmp.onidfield()) {
    return EINVAL;
  }
  out->bytes = cmp.comparable();
  return 0;
}

int32_t MakePageFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out) {
  PageFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate()) || body.pagesize() < 0) return EINVAL;
  *out = std::make_unique<PageFilter>(msg, body);
  return 0;
}

int32_t MakePrefixFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out) {
  PrefixFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  *out = std::make_unique<PrefixFilter>(msg, body.prefix());
  return 0;
}

// Keys that the expression matches somewhere (EQUAL) or nowhere (NOT_EQUAL);
// an anchored expression matches whole keys.
class RowRegexFilter final : public ReadFilter {
 public:
  RowRegexFilter(FilterMsg msg, bool negate, std::regex re)
      : msg_(std::move(msg)), negate_(negate), re_(std::move(re)) {}
  bool Passes(const std::string& key, const ReadRow&) override {
    return std::regex_search(key, re_) != negate_;
  }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  bool negate_;
  std::regex re_;
};

int32_t MakeRowRegexFilter(const FilterMsg& msg, const FilterComparatorProto& fc,
                           std::unique_ptr<ReadFilter>* out) {
  RegexStringComparatorProto cmp;
  if ((fc.compareop() != EQUAL && fc.compareop() != NOT_EQUAL) ||
      !ParseMessage(&cmp, fc.comparator().serializedcomparator())) {
    return EINVAL;
  }
  try {
    *out = std::make_unique<RowRegexFilter>(msg, fc.compareop() == NOT_EQUAL,
                                            std::regex(cmp.pattern(), std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return EINVAL;
  }
  return 0;
}

int32_t MakeRowFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out) {
  RowFilterProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  const FilterComparatorProto& fc = body.filtercomparator();
  if (fc.comparator().name() == kNullComparator) {
    if (fc.compareop() != EQUAL && fc.compareop() != NOT_EQUAL) return EINVAL;
    *out = std::make_unique<RowExists>(msg, fc.compareop() == NOT_EQUAL);
    return 0;
  }
  if (fc.comparator().name() == kRegexComparator) return MakeRowRegexFilter(msg, fc, out);
  BytesOperand operand;
  if (int32_t err = ReadBytesOperand(body.filtercomparator(), true, &operand)) return err;
  *out = std::make_unique<RowFilter>(msg, body.filtercomparator().compareop(), std::move(operand));
  return 0;
}

int32_t MakeSingleColumnValueFilter(const FilterMsg& msg, const ReadTarget& t,
                                    std::unique_ptr<ReadFilter>* out) {
  SingleColumnValueFilterProto body;
  if (t.json || !ParseMessage(&body, msg.serializedstate())) return EINVAL;
  BytesOperand operand;
  if (int32_t err = ReadBytesOperand(body.filtercomparator(), false, &operand)) return err;
  int32_t family = 0;
  for (const ColumnFamilyAttr& f : t.families) {
    if (f.schfamily().name() == body.columnfamily()) family = f.schfamily().id();
  }
  *out =
      std::make_unique<SingleColumnValueFilter>(msg, std::move(body), family, std::move(operand));
  return 0;
}

}  // namespace tyrn::fs::standin
