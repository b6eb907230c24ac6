// The filter expression parser: filter calls combined with AND, OR, SKIP,
// WHILE and parentheses, read by operator precedence into a tree of
// TyrnCFilter nodes whose root's FilterMsg a get or scan carries.
//
// One serializer belongs to one holder and is used by one thread at a time;
// parses on different serializers run in parallel. The text is neither
// copied nor owned and need not end in a zero byte; it must stay valid
// while parseFilter runs. The serializer owns the tree it built.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"

namespace tyrn::fs {

class FilterSerializer {
 public:
  // The operators of the operator stack. Smaller precedence binds tighter.
  enum class Op : uint8_t { kLeftParen, kSkip, kWhile, kAnd, kOr };

  FilterSerializer(const char* text, uint32_t length) : parseArray(text), parseArrayLen(length) {}

  // Parses the whole text once. The root's message, owned and cached by the
  // root, or null (traced) when the text does not parse or the root's message
  // cannot be built (topFilter is then set, and the message is null).
  FilterMsg* parseFilter();
  // The root's message; requires a successful parse.
  FilterMsg* getFilterMsg() { return topFilter->getFilterMsg(); }
  // Drops the root's message after a request was sent; the next
  // getFilterMsg builds an equal one from the unchanged tree.
  void releaseFilterMsg() { topFilter->releaseFilterMsg(); }

  static bool hasHigherPriority(Op a, Op b);

  const char* parseArray;
  uint32_t parseArrayLen;
  std::unique_ptr<TyrnCFilter> topFilter;

 private:
  using FilterStack = std::vector<std::unique_ptr<TyrnCFilter>>;
  using OperatorStack = std::vector<Op>;

  bool checkForOr(uint32_t i) const;
  bool checkForAnd(uint32_t i) const;
  bool checkForSkip(uint32_t i) const;
  bool checkForWhile(uint32_t i) const;
  bool keywordAt(uint32_t i, std::string_view word) const;

  // Applies the stacked operators that bind tighter than `op`; false when
  // one fails.
  bool reduce(OperatorStack& ops, FilterStack& filters, Op op);
  // Applies the top operator and pushes its node; false (traced) when it
  // fails.
  bool popArguments(OperatorStack& ops, FilterStack& filters);
  // Applies the operators of a group down to its "(", which goes too.
  bool closeGroup(OperatorStack& ops, FilterStack& filters);
  std::unique_ptr<TyrnCFilter> popList(OperatorStack& ops, FilterStack& filters, Op op);
};

}  // namespace tyrn::fs
