// The nodes of a parsed filter expression. Each node turns the argument
// texts of its call into its kind's body message and wraps that into the
// FilterMsg envelope that gets and scans carry to the table server. Leaf
// nodes come from createFilter (one per filter call, filled by the call
// reader); the composites FilterList, SkipFilter and WhileFilter are made by
// the expression parser's operators (tyrn_c_filtser.h).
//
// A node's message is built on the first getFilterMsg, cached, and moved
// into its parent when the parent builds its own; a node can rebuild it at
// any time from its unchanged arguments. Destroying a node frees its
// subtree. A tree is used by one thread at a time; the name table is built
// once per process and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fs/common/string_ref.h"
#include "fs/proto/table_filters.pb.h"

namespace tyrn::fs {

// The ids of the kinds that no call names: the composites' and the
// comparators'.
namespace FilterId {
inline constexpr uint32_t kFilterList = 0xa42ebf64;
inline constexpr uint32_t kSkipFilter = 0xf3df8d05;
inline constexpr uint32_t kWhileFilter = 0xa96ebe5a;
inline constexpr uint32_t kBinaryComparator = 0x05f39865;
inline constexpr uint32_t kBinaryPrefixComparator = 0xdf087157;
inline constexpr uint32_t kRegexStringComparator = 0xe2d7ba40;
inline constexpr uint32_t kSubstringComparator = 0x0f960e99;
}  // namespace FilterId

// Trees deeper than this are refused: their messages nest one level per
// node, and building and destroying them recurses.
inline constexpr int kMaxFilterDepth = 100;

class TyrnCFilter {
 public:
  virtual ~TyrnCFilter();
  TyrnCFilter(const TyrnCFilter&) = delete;
  TyrnCFilter& operator=(const TyrnCFilter&) = delete;

  // The node's message, built on the first call and cached; null when the
  // arguments are unusable (traced), in which case nothing is cached.
  virtual FilterMsg* getFilterMsg() = 0;

  // The node's message, handed over: the node keeps none afterwards.
  std::unique_ptr<FilterMsg> takeFilterMsg();
  // Drops the cached message; the next getFilterMsg builds it anew.
  void releaseFilterMsg() { retFilterMsg_.reset(); }

  // Wraps a kind's body into this node's envelope, which becomes the cached
  // message.
  FilterMsg* serializeProtoBuf(const google::protobuf::MessageLite& message);

  // The name table: kind names to ids, built once, complete before any
  // lookup. Prints one newline on standard output when it is built.
  static void createFilterMap();
  // The id of a kind's name (exact, case-sensitive), or 0 when absent.
  static uint32_t lookupFilterName(std::string_view name);

  // A new leaf node of the kind `id`, reading from `text`; null for any id
  // that is not one of the 21 leaf kinds'.
  static TyrnCFilter* createFilter(const char* text, size_t length, uint32_t id);

  // Reads the filter call that begins at `index`: its name and arguments.
  // Null (traced) when the call cannot be read.
  static TyrnCFilter* extractFilter(const char* text, size_t length, size_t index);
  // Splits the argument text of a call, [s, e), into `arguments`: spans of
  // the text, a quoted argument with its quotes; 0 or 22.
  static int getFilterArguments(const char* text, size_t length, std::vector<StringRef>& arguments,
                                size_t s, size_t e);
  // The quote at q ends a quoted text: it is the last byte, or no quote
  // follows it.
  static bool isQuoteUnescaped(const char* text, size_t length, size_t q);

  std::string_view name() const { return filterName_.view(); }
  uint32_t hashCode() const { return hashCode_; }
  uint32_t filterLen() const { return filterLen_; }
  std::span<const StringRef> args() const { return args_; }
  // 1 for a leaf; one more than the deepest member for a composite.
  int depth() const { return depth_; }

 protected:
  TyrnCFilter(const char* text, size_t length, uint32_t id, std::string_view name);

  // True when the call has `expected` arguments; otherwise traces `fmt`
  // with the kind's name, the count and `expected`.
  bool hasArgCount(const char* fmt, size_t expected) const;
  void traceArgCount(const char* fmt, size_t expected) const;

  const char* parseArray_;  // not owned; read only during the parse
  size_t parseArrayLen_;
  std::unique_ptr<FilterMsg> retFilterMsg_;
  StringRef filterName_;  // constant text
  // The arguments and their bytes share one array; empty ones are null.
  std::span<StringRef> args_;
  std::unique_ptr<char[]> argBlock_;
  uint32_t filterLen_ = 0;
  uint32_t hashCode_;
  int depth_ = 1;
};

// AND (opType_ 1: every member must pass) or OR (2: one must pass) over at
// least two members in text order.
class FilterList final : public TyrnCFilter {
 public:
  static constexpr uint32_t kMustPassAll = 1;
  static constexpr uint32_t kMustPassOne = 2;

  FilterList(const char* text, size_t length, uint32_t opType,
             std::vector<std::unique_ptr<TyrnCFilter>> members);
  ~FilterList() override;
  FilterMsg* getFilterMsg() override;

  uint32_t opType() const { return opType_; }
  const std::vector<std::unique_ptr<TyrnCFilter>>& members() const { return filtList_; }

 private:
  uint32_t opType_;
  std::vector<std::unique_ptr<TyrnCFilter>> filtList_;
};

// SKIP over one node.
class SkipFilter final : public TyrnCFilter {
 public:
  SkipFilter(const char* text, size_t length, std::unique_ptr<TyrnCFilter> inner);
  FilterMsg* getFilterMsg() override;
  const TyrnCFilter* inner() const { return skipsFilter_.get(); }

 private:
  std::unique_ptr<TyrnCFilter> skipsFilter_;
};

// WHILE over one node.
class WhileFilter final : public TyrnCFilter {
 public:
  WhileFilter(const char* text, size_t length, std::unique_ptr<TyrnCFilter> inner);
  FilterMsg* getFilterMsg() override;
  const TyrnCFilter* inner() const { return whilesFilter_.get(); }

 private:
  std::unique_ptr<TyrnCFilter> whilesFilter_;
};

}  // namespace tyrn::fs
