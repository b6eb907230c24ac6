// The row filter with the null comparator ("469dbd04" over "8543f5eb"),
// with which the streams client conditions a write on a row's existence:
// EQUAL holds when the row does not exist, NOT_EQUAL when it does.
#pragma once

#include <memory>

#include "fs/proto/table_filters.pb.h"
#include "standin/cluster/table_filters.h"

namespace tyrn::fs::standin {

// True when `body` compares with the null comparator, with the filter (or
// EINVAL for another operator) in *out and *status.
bool MakeRowExistence(const FilterMsg& msg, const RowFilterProto& body,
                      std::unique_ptr<ReadFilter>* out, int32_t* status);

}  // namespace tyrn::fs::standin
