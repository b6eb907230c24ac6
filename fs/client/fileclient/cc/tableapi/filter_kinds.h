// The 21 leaf kinds of the filter language: one class per kind, each
// turning its call's arguments into the body named after it with Proto
// appended. Made only by TyrnCFilter::createFilter.
#pragma once

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"

namespace tyrn::fs {

#define TYRN_LEAF_FILTER(Kind)                                                \
  class Kind final : public TyrnCFilter {                                     \
   public:                                                                    \
    Kind(const char* text, size_t length, uint32_t id, std::string_view name) \
        : TyrnCFilter(text, length, id, name) {}                              \
    FilterMsg* getFilterMsg() override;                                       \
  }

TYRN_LEAF_FILTER(ColumnCountGetFilter);
TYRN_LEAF_FILTER(ColumnPaginationFilter);
TYRN_LEAF_FILTER(ColumnPrefixFilter);
TYRN_LEAF_FILTER(ColumnRangeFilter);
TYRN_LEAF_FILTER(DependentColumnFilter);
TYRN_LEAF_FILTER(FamilyFilter);
TYRN_LEAF_FILTER(FirstKeyOnlyFilter);
TYRN_LEAF_FILTER(FirstKeyValueMatchingQualifiersFilter);
TYRN_LEAF_FILTER(FuzzyRowFilter);
TYRN_LEAF_FILTER(InclusiveStopFilter);
TYRN_LEAF_FILTER(KeyOnlyFilter);
TYRN_LEAF_FILTER(MultipleColumnPrefixFilter);
TYRN_LEAF_FILTER(PageFilter);
TYRN_LEAF_FILTER(PrefixFilter);
TYRN_LEAF_FILTER(QualifierFilter);
TYRN_LEAF_FILTER(RandomRowFilter);
TYRN_LEAF_FILTER(RowFilter);
TYRN_LEAF_FILTER(SingleColumnValueFilter);
TYRN_LEAF_FILTER(SingleColumnValueExcludeFilter);
TYRN_LEAF_FILTER(TimestampsFilter);
TYRN_LEAF_FILTER(ValueFilter);

#undef TYRN_LEAF_FILTER

}  // namespace tyrn::fs
