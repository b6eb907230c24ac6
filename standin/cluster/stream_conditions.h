// The conditions that a JSON table's conditional writes carry for the
// streams client: the row filter with the null comparator ("469dbd04",
// "8543f5eb": EQUAL holds when the row does not exist, NOT_EQUAL when it
// does), the condition filter on an integer field ("8cbdcd12" with the
// binary comparator "45a94888" over a one-field document {"X": n}: the
// stored value at the path, in the family's document, compared as
// `stored OP n`; a missing or non-integer field fails), and their list
// ("a42ebf64", MUST_PASS_ALL or MUST_PASS_ONE).
#pragma once

#include <cstdint>
#include <memory>

#include "standin/cluster/table_filters.h"

namespace tyrn::fs::standin {

// True when `msg` is one of these kinds, with the filter (or the kind's
// EINVAL) in *status and *out.
bool MakeJsonCondition(const FilterMsg& msg, const ReadTarget& t, std::unique_ptr<ReadFilter>* out,
                       int32_t* status);

}  // namespace tyrn::fs::standin
