// The filters that the stand-in's table servers apply to the rows a get or a
// scan reads: the page filter (id "36affe15": at most `pagesize` rows,
// counting in `rowsaccepted`, which goes back with the reply) and the
// single-column value filter (id "3d83d73d", comparing a column's value with
// the binary comparator "05f39865": bytes, unsigned, as `value OP operand`;
// NO_OP passes nothing) and the prefix filter (id "e560ec58": rows whose key
// begins with `prefix`). Other kinds are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/proto/table_filters.pb.h"
#include "standin/cluster/table_row_merge.h"

namespace tyrn::fs::standin {

class ReadFilter {
 public:
  virtual ~ReadFilter() = default;
  // Whether the row goes into the reply; a row that goes counts.
  virtual bool Passes(const std::string& key, const ReadRow& row) = 0;
  // No later row can pass.
  virtual bool Exhausted() const { return false; }
  // The filter with its state after the rows it has seen.
  virtual FilterMsg State() const = 0;
};

// The filter `msg` names, or null in *out for an envelope naming none.
// EINVAL for a kind not served, a body that does not parse, or a
// comparator other than the binary one.
int32_t MakeReadFilter(const FilterMsg& msg, const ReadTarget& t, std::unique_ptr<ReadFilter>* out);

}  // namespace tyrn::fs::standin
