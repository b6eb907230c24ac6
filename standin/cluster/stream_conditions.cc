#include "standin/cluster/stream_conditions.h"

#include <cerrno>

namespace tyrn::fs::standin {

namespace {

constexpr char kNullComparator[] = "8543f5eb";

class RowExists final : public ReadFilter {
 public:
  RowExists(FilterMsg msg, bool wantRow) : msg_(std::move(msg)), wantRow_(wantRow) {}
  bool Passes(const std::string&, const ReadRow& row) override { return row.empty() != wantRow_; }
  FilterMsg State() const override { return msg_; }

 private:
  FilterMsg msg_;
  bool wantRow_;
};

}  // namespace

bool MakeRowExistence(const FilterMsg& msg, const RowFilterProto& body,
                      std::unique_ptr<ReadFilter>* out, int32_t* status) {
  const FilterComparatorProto& fc = body.filtercomparator();
  if (fc.comparator().name() != kNullComparator) return false;
  if (fc.compareop() != EQUAL && fc.compareop() != NOT_EQUAL) {
    *status = EINVAL;
    return true;
  }
  *out = std::make_unique<RowExists>(msg, fc.compareop() == NOT_EQUAL);
  *status = 0;
  return true;
}

}  // namespace tyrn::fs::standin
