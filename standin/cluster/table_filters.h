// The filters that the stand-in's table servers apply to the rows a get, a
// scan or a conditional update reads.
//
// An envelope is taken only when its id is one of the known kinds, written
// as eight lower-case hex digits, and its body (with every envelope nested
// in it) parses; else EINVAL. Evaluated:
// - page (36affe15): at most `pagesize` rows, counted in `rowsaccepted`,
//   which goes back with each reply, so that a scan counts across replies
//   and tablets;
// - single-column value (3d83d73d, not on a JSON table): a column's value
//   against the binary comparator "05f39865";
// - row (469dbd04): the row key against the binary comparator or the binary
//   prefix comparator "df087157" (the key's first bytes, as many as the
//   operand has), or with the null comparator "8543f5eb" whether the row
//   exists (EQUAL holds for a row that does not, NOT_EQUAL for one that
//   does; the conditions of the streams client), or against the regular
//   expression comparator "e2d7ba40" (EQUAL: the expression matches the
//   key somewhere; NOT_EQUAL: nowhere);
// - prefix (e560ec58): keys that begin with `prefix`;
// - filter list (a42ebf64): every member must pass, or one, in order;
// - the JSON condition (8cbdcd12, JSON tables only): the value at
//   `fieldpath` in the family's document against field "X" of the document
//   that the comparator "45a94888" carries; a missing or incomparable value
//   holds only for NOT_EQUAL.
// Comparisons read `value OP operand`, bytes unsigned; NO_OP passes
// nothing; another comparator or comparator mode is EINVAL. Every other
// known kind passes every row and goes back as it came.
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
// EINVAL for an envelope the server does not take (see above).
int32_t MakeReadFilter(const FilterMsg& msg, const ReadTarget& t, std::unique_ptr<ReadFilter>* out);

}  // namespace tyrn::fs::standin
