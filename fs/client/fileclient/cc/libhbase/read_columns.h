// What gets and scanners share while they are set up: the columns they
// read and their filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tyrn/hbase.h"

namespace tyrn::fs {

class FilterSerializer;
class TyrnCRowConstraint;

namespace db {

// Asks for a family (all its columns without a qualifier) or one column of
// it; a family or column named twice counts once. Names are referenced.
void addReadColumn(TyrnCRowConstraint* rc, const char* family, size_t familyLen,
                   const byte_t* qualifier, size_t qualLen);
// Replaces *slot by a filter parsed from the text: 0, or 22 (traced as
// `failure`, with the text when `withText`) for a null text, a negative
// length or a text that does not parse, leaving no filter.
int setReadFilter(std::unique_ptr<FilterSerializer>* slot, const byte_t* filter, int32_t filterLen,
                  bool withText);

}  // namespace db
}  // namespace tyrn::fs
