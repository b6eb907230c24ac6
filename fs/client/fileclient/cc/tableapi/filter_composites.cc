// The nodes that the expression parser's operators make. Each moves its
// members' messages into its own body, so once the root has its message no
// node below it keeps one.
#include <algorithm>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

constexpr char kFilterListName[] = "FilterList";
constexpr char kSkipFilterName[] = "SkipFilter";
constexpr char kWhileFilterName[] = "WhileMatchFiter";

std::unique_ptr<FilterMsg> innerMessage(TyrnCFilter& inner) {
  std::unique_ptr<FilterMsg> msg = inner.takeFilterMsg();
  if (msg == nullptr) TRACE(LibHbaseApi, Err, "ERROR:Could not retrieve the inner filter message");
  return msg;
}

// The body of SKIP or WHILE: the wrapped node's envelope, moved in.
template <class Body>
FilterMsg* wrapInner(TyrnCFilter& self, TyrnCFilter& inner) {
  std::unique_ptr<FilterMsg> msg = innerMessage(inner);
  if (msg == nullptr) return nullptr;
  Body body;
  body.set_allocated_filter(msg.release());
  return self.serializeProtoBuf(body);
}

}  // namespace

FilterList::FilterList(const char* text, size_t length, uint32_t opType,
                       std::vector<std::unique_ptr<TyrnCFilter>> members)
    : TyrnCFilter(text, length, FilterId::kFilterList, kFilterListName),
      opType_(opType),
      filtList_(std::move(members)) {
  for (const auto& m : filtList_) depth_ = std::max(depth_, m->depth() + 1);
}

FilterList::~FilterList() {
  for (auto& m : filtList_) m.reset();  // in list order
}

FilterMsg* FilterList::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  FilterListProto list;
  list.set_op(opType_ == kMustPassAll ? FilterListProto_OperatorProto_MUST_PASS_ALL
                                      : FilterListProto_OperatorProto_MUST_PASS_ONE);
  TRACE(LibHbaseApi, Debug, "FilterList: %d filters", static_cast<int>(filtList_.size()));
  list.mutable_filters()->Reserve(static_cast<int>(filtList_.size()));
  for (auto& m : filtList_) {
    std::unique_ptr<FilterMsg> msg = innerMessage(*m);
    if (msg == nullptr) return nullptr;
    list.mutable_filters()->AddAllocated(msg.release());
  }
  return serializeProtoBuf(list);
}

SkipFilter::SkipFilter(const char* text, size_t length, std::unique_ptr<TyrnCFilter> inner)
    : TyrnCFilter(text, length, FilterId::kSkipFilter, kSkipFilterName),
      skipsFilter_(std::move(inner)) {
  depth_ = skipsFilter_->depth() + 1;
}

FilterMsg* SkipFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  return wrapInner<SkipFilterProto>(*this, *skipsFilter_);
}

WhileFilter::WhileFilter(const char* text, size_t length, std::unique_ptr<TyrnCFilter> inner)
    : TyrnCFilter(text, length, FilterId::kWhileFilter, kWhileFilterName),
      whilesFilter_(std::move(inner)) {
  depth_ = whilesFilter_->depth() + 1;
}

FilterMsg* WhileFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  return wrapInner<WhileMatchFilterProto>(*this, *whilesFilter_);
}

}  // namespace tyrn::fs
