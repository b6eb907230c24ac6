#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"

#include <cstring>

#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTSER_CC);

namespace {

// Indexed by FilterSerializer::Op: "(" never reduces; SKIP and WHILE 1,
// AND 2, OR 3.
constexpr uint32_t kOperatorPrecedence[] = {0, 1, 1, 2, 3};

// Room on each stack for most expressions in one allocation.
constexpr size_t kUsualStackDepth = 16;

bool isBlank(char c) { return c == ' '; }

}  // namespace

bool FilterSerializer::hasHigherPriority(Op a, Op b) {
  return kOperatorPrecedence[static_cast<int>(a)] < kOperatorPrecedence[static_cast<int>(b)];
}

bool FilterSerializer::keywordAt(uint32_t i, std::string_view word) const {
  return memcmp(parseArray + i, word.data(), word.size()) == 0;
}

// An infix keyword: not first, a ")" or blank before, a "(" or blank after.
bool FilterSerializer::checkForOr(uint32_t i) const {
  return i > 0 && uint64_t{i} + 2 < parseArrayLen &&
         (parseArray[i - 1] == ')' || isBlank(parseArray[i - 1])) && keywordAt(i, "OR") &&
         (parseArray[i + 2] == '(' || isBlank(parseArray[i + 2]));
}

bool FilterSerializer::checkForAnd(uint32_t i) const {
  return i > 0 && uint64_t{i} + 3 < parseArrayLen &&
         (parseArray[i - 1] == ')' || isBlank(parseArray[i - 1])) && keywordAt(i, "AND") &&
         (parseArray[i + 3] == '(' || isBlank(parseArray[i + 3]));
}

// A prefix keyword: first, or a blank, "(" or ")" before; "(" or blank after.
bool FilterSerializer::checkForSkip(uint32_t i) const {
  if (uint64_t{i} + 4 >= parseArrayLen) return false;
  if (i > 0) {
    char b = parseArray[i - 1];
    if (!isBlank(b) && b != '(' && b != ')') return false;
  }
  return keywordAt(i, "SKIP") && (parseArray[i + 4] == '(' || isBlank(parseArray[i + 4]));
}

bool FilterSerializer::checkForWhile(uint32_t i) const {
  if (uint64_t{i} + 5 >= parseArrayLen) return false;
  if (i > 0) {
    char b = parseArray[i - 1];
    if (!isBlank(b) && b != '(' && b != ')') return false;
  }
  return keywordAt(i, "WHILE") && (parseArray[i + 5] == '(' || isBlank(parseArray[i + 5]));
}

FilterMsg* FilterSerializer::parseFilter() {
  if (parseArray == nullptr) return nullptr;
  OperatorStack ops;
  FilterStack filters;
  ops.reserve(kUsualStackDepth);
  filters.reserve(kUsualStackDepth);
  uint32_t i = 0;
  while (i < parseArrayLen) {
    char c = parseArray[i];
    Op keyword;
    uint32_t keywordLen = 0;
    if (c == '(') {
      ops.push_back(Op::kLeftParen);
      i++;
      continue;
    }
    if (c == ' ' || c == '\t') {
      i++;
      continue;
    }
    if (checkForOr(i)) {
      keyword = Op::kOr;
      keywordLen = 2;
    } else if (checkForAnd(i)) {
      keyword = Op::kAnd;
      keywordLen = 3;
    } else if (checkForSkip(i)) {
      keyword = Op::kSkip;
      keywordLen = 4;
    } else if (checkForWhile(i)) {
      keyword = Op::kWhile;
      keywordLen = 5;
    }
    if (keywordLen > 0) {
      if (!reduce(ops, filters, keyword)) return nullptr;
      ops.push_back(keyword);
      i += keywordLen;
    } else if (c == ')') {
      if (!closeGroup(ops, filters)) return nullptr;
      i++;
    } else {
      TyrnCFilter* node = TyrnCFilter::extractFilter(parseArray, parseArrayLen, i);
      if (node == nullptr) {
        TRACE(LibHbaseApi, Err, "Error extracting filter %d", i);
        return nullptr;
      }
      filters.emplace_back(node);
      i += node->filterLen();
    }
  }
  while (!ops.empty()) {
    if (!popArguments(ops, filters)) return nullptr;
  }
  if (filters.empty()) return nullptr;
  if (filters.size() > 1) {
    // Calls side by side without an operator: a condition would be lost.
    TRACE(LibHbaseApi, Err, "Stack still has %d - ", static_cast<int>(filters.size() - 1));
    for (size_t k = 1; k < filters.size(); k++) {
      const TyrnCFilter& left = *filters[filters.size() - 1 - k];
      TRACE(LibHbaseApi, Err, " %d: %s", static_cast<int>(k - 1), left.name());
    }
    return nullptr;
  }
  topFilter = std::move(filters.back());
  return topFilter->getFilterMsg();
}

bool FilterSerializer::reduce(OperatorStack& ops, FilterStack& filters, Op op) {
  while (!ops.empty() && ops.back() != Op::kLeftParen && hasHigherPriority(ops.back(), op)) {
    if (!popArguments(ops, filters)) return false;
  }
  return true;
}

bool FilterSerializer::closeGroup(OperatorStack& ops, FilterStack& filters) {
  if (ops.empty()) return false;
  while (ops.back() != Op::kLeftParen) {
    if (!popArguments(ops, filters)) return false;
    if (ops.empty()) {
      TRACE(LibHbaseApi, Err, "Mismatched parenthesis");
      return false;
    }
  }
  ops.pop_back();
  return true;
}

std::unique_ptr<TyrnCFilter> FilterSerializer::popList(OperatorStack& ops, FilterStack& filters,
                                                       Op op) {
  // Members come off the stack right to left; a run of one operator makes
  // one list.
  size_t runs = 0;
  while (!ops.empty() && ops.back() == op) {
    ops.pop_back();
    runs++;
  }
  if (filters.size() < runs + 1) {
    if (op == Op::kOr) {
      TRACE(LibHbaseApi, Err, "Incorrect input string - an OR needs two filters - last one");
    } else {
      TRACE(LibHbaseApi, Err, "Incorrect input string - an AND needs two filters - last one");
    }
    return nullptr;
  }
  std::vector<std::unique_ptr<TyrnCFilter>> members;
  members.reserve(runs + 1);
  auto first = filters.end() - static_cast<ptrdiff_t>(runs + 1);
  for (auto it = first; it != filters.end(); ++it) members.push_back(std::move(*it));
  filters.erase(first, filters.end());
  return std::make_unique<FilterList>(
      parseArray, parseArrayLen,
      op == Op::kOr ? FilterList::kMustPassOne : FilterList::kMustPassAll, std::move(members));
}

bool FilterSerializer::popArguments(OperatorStack& ops, FilterStack& filters) {
  std::unique_ptr<TyrnCFilter> node;
  switch (ops.back()) {
    case Op::kOr:
    case Op::kAnd:
      node = popList(ops, filters, ops.back());
      if (node == nullptr) return false;
      break;
    case Op::kSkip:
    case Op::kWhile: {
      bool skip = ops.back() == Op::kSkip;
      if (filters.empty()) {
        if (skip) {
          TRACE(LibHbaseApi, Err, "Incorrect input string - a SKIP wraps a filter");
        } else {
          TRACE(LibHbaseApi, Err, "Incorrect input string - a WHILE wraps a filter");
        }
        return false;
      }
      std::unique_ptr<TyrnCFilter> inner = std::move(filters.back());
      filters.pop_back();
      ops.pop_back();
      if (skip) {
        node = std::make_unique<SkipFilter>(parseArray, parseArrayLen, std::move(inner));
      } else {
        node = std::make_unique<WhileFilter>(parseArray, parseArrayLen, std::move(inner));
      }
      break;
    }
    case Op::kLeftParen:
      if (filters.empty()) {
        TRACE(LibHbaseApi, Err, "Incorrect Filter String");
        return false;
      }
      ops.pop_back();
      return true;  // the node goes back as it was
  }
  if (node->depth() > kMaxFilterDepth) {
    TRACE(LibHbaseApi, Err, "Filter nested deeper than %d levels", kMaxFilterDepth);
    return false;
  }
  filters.push_back(std::move(node));
  return true;
}

}  // namespace tyrn::fs
