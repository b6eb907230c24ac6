// The kinds of filters the stand-in's table servers evaluate, made from
// envelopes whose id MakeFilter has checked; each maker parses the body and
// answers EINVAL for one it does not take. Only for table_filters*.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "standin/cluster/table_filters.h"

namespace tyrn::fs::standin {

// Envelopes nest at most this deep.
inline constexpr int kMaxFilterDepth = 100;

// MakeReadFilter at nesting depth `depth`: never a null filter.
int32_t MakeFilter(const FilterMsg& msg, const ReadTarget& t, int depth,
                   std::unique_ptr<ReadFilter>* out);

// `value OP operand` for a comparison result `cmp`.
bool Holds(CompareOpProto op, int cmp);

// The operand of a binary or binary-prefix comparator; EINVAL for any other.
struct BytesOperand {
  std::string bytes;
  bool prefix = false;
  // The comparison of `value` (its first bytes for a prefix) with the operand.
  int Compare(const std::string& value) const;
};
int32_t ReadBytesOperand(const FilterComparatorProto& fc, bool prefixToo, BytesOperand* out);

int32_t MakePageFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out);
int32_t MakePrefixFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out);
int32_t MakeRowFilter(const FilterMsg& msg, std::unique_ptr<ReadFilter>* out);
int32_t MakeSingleColumnValueFilter(const FilterMsg& msg, const ReadTarget& t,
                                    std::unique_ptr<ReadFilter>* out);
int32_t MakeConditionFilter(const FilterMsg& msg, const ReadTarget& t,
                            std::unique_ptr<ReadFilter>* out);

}  // namespace tyrn::fs::standin
