#include "standin/cluster/table_filters.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "fs/proto/proto_io.h"
#include "standin/cluster/table_filter_kinds.h"

namespace tyrn::fs::standin {

namespace {

constexpr size_t kIdLength = 8;

// A kind the server evaluates no further: every row passes, and the
// envelope goes back as it came.
class PassAll final : public ReadFilter {
 public:
  explicit PassAll(FilterMsg msg) : msg_(std::move(msg)) {}
  bool Passes(const std::string&, const ReadRow&) override { return true; }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
};

template <class Body>
int32_t MakePassAll(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out) {
  Body body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  *out = std::make_unique<PassAll>(msg);
  return 0;
}

// A skip or while-match filter: taken when the envelope it wraps is.
template <class Body>
int32_t MakeWrapper(const FilterMsg& msg, const ReadTarget& t, int depth,
                    std::unique_ptr<ReadFilter>* out) {
  Body body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  std::unique_ptr<ReadFilter> inner;
  if (int32_t err = MakeFilter(body.filter(), t, depth + 1, &inner)) return err;
  *out = std::make_unique<PassAll>(msg);
  return 0;
}

class FilterList final : public ReadFilter {
 public:
  FilterList(FilterMsg msg, FilterListProto body, std::vector<std::unique_ptr<ReadFilter>> members)
      : msg_(std::move(msg)), body_(std::move(body)), members_(std::move(members)) {}

  // Members are asked in order, and only until the answer is known: a page
  // after a member that refuses the row does not count it.
  bool Passes(const std::string& key, const ReadRow& row) override {
    for (auto& m : members_) {
      if (m->Passes(key, row) != All()) return !All();
    }
    return All() || members_.empty();
  }
  bool Exhausted() const override {
    if (members_.empty()) return false;
    for (const auto& m : members_) {
      if (m->Exhausted() == All()) return All();
    }
    return !All();
  }
  FilterMsg State() const override {
    FilterListProto body = body_;
    for (size_t i = 0; i < members_.size(); i++) {
      *body.mutable_filters(static_cast<int>(i)) = members_[i]->State();
    }
    FilterMsg out = msg_;
    SerializeMessage(body, out.mutable_serializedstate());
    return out;
  }

 private:
  bool All() const { return body_.op() != FilterListProto::MUST_PASS_ONE; }

  FilterMsg msg_;
  FilterListProto body_;
  std::vector<std::unique_ptr<ReadFilter>> members_;
};

int32_t MakeFilterList(const FilterMsg& msg, const ReadTarget& t, int depth,
                       std::unique_ptr<ReadFilter>* out) {
  FilterListProto body;
  if (!ParseMessage(&body, msg.serializedstate())) return EINVAL;
  std::vector<std::unique_ptr<ReadFilter>> members;
  for (const FilterMsg& f : body.filters()) {
    members.emplace_back();
    if (int32_t err = MakeFilter(f, t, depth + 1, &members.back())) return err;
  }
  *out = std::make_unique<FilterList>(msg, std::move(body), std::move(members));
  return 0;
}

bool LowerHex(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int32_t MakeKnown(const FilterMsg& msg, const ReadTarget& t, int depth,
                  std::unique_ptr<ReadFilter>* out) {
  const std::string& id = msg.id();
  if (id == "36affe15") return MakePageFilter(msg, out);
  if (id == "e560ec58") return MakePrefixFilter(msg, out);
  if (id == "469dbd04") return MakeRowFilter(msg, out);
  if (id == "3d83d73d") return MakeSingleColumnValueFilter(msg, t, out);
  if (id == "8cbdcd12") return MakeConditionFilter(msg, t, out);
  if (id == "a42ebf64") return MakeFilterList(msg, t, depth, out);
  if (id == "f3df8d05") return MakeWrapper<SkipFilterProto>(msg, t, depth, out);
  if (id == "a96ebe5a") return MakeWrapper<WhileMatchFilterProto>(msg, t, depth, out);
  using Maker = int32_t (*)(const FilterMsg&, std::unique_ptr<ReadFilter>*);
  static const struct {
    const char* id;
    Maker make;
  } kPassing[] = {
      {"186c38c3", MakePassAll<ColumnCountGetFilterProto>},
      {"8285f556", MakePassAll<ColumnPaginationFilterProto>},
      {"9c81c84e", MakePassAll<ColumnPrefixFilterProto>},
      {"1aad36f1", MakePassAll<ColumnRangeFilterProto>},
      {"1327171f", MakePassAll<DependentColumnFilterProto>},
      {"80e32faa", MakePassAll<FamilyFilterProto>},
      {"f1482e61", MakePassAll<FirstKeyOnlyFilterProto>},
      {"27a7bb52", MakePassAll<FirstKeyValueMatchingQualifiersFilterProto>},
      {"d5cd0f36", MakePassAll<FuzzyRowFilterProto>},
      {"e73dbdb8", MakePassAll<InclusiveStopFilterProto>},
      {"be2b7415", MakePassAll<KeyOnlyFilterProto>},
      {"4705b87e", MakePassAll<MultipleColumnPrefixFilterProto>},
      {"e56c8254", MakePassAll<QualifierFilterProto>},
      {"69918e01", MakePassAll<RandomRowFilterProto>},
      {"8f3d668d", MakePassAll<SingleColumnValueExcludeFilterProto>},
      {"f97998a3", MakePassAll<TimestampsFilterProto>},
      {"ac0ecadb", MakePassAll<ValueFilterProto>},
  };
  for (const auto& k : kPassing) {
    if (id == k.id) return k.make(msg, out);
  }
  return EINVAL;
}

}  // namespace

int32_t MakeFilter(const FilterMsg& msg, const ReadTarget& t, int depth,
                   std::unique_ptr<ReadFilter>* out) {
  out->reset();
  if (depth > kMaxFilterDepth || !LowerHex(msg.id())) return EINVAL;
  return MakeKnown(msg, t, depth, out);
}

int32_t MakeReadFilter(const FilterMsg& msg, const ReadTarget& t,
                       std::unique_ptr<ReadFilter>* out) {
  out->reset();
  if (!msg.has_id() && !msg.has_serializedstate()) return 0;
  return MakeFilter(msg, t, 0, out);
}

}  // namespace tyrn::fs::standin
