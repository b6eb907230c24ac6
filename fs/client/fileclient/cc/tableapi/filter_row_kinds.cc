// The kinds that pick rows or reshape them: prefix, stop key, page, random
// rows, fuzzy keys, timestamps, first key and key only.
#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "fs/client/fileclient/cc/tableapi/filter_kinds.h"
#include "fs/client/fileclient/cc/tableapi/filter_scratch.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

FilterMsg* PrefixFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Filter '%s' num args %d invalid, expected %d", 1)) return nullptr;
  BodyScratch scratch;
  PrefixFilterProto& body = scratch.make<PrefixFilterProto>();
  if (!args_[0].empty()) {
    body.set_prefix(args_[0].data(), args_[0].size());
    TRACE(LibHbaseApi, Debug, "Prefix: %s", Shown(args_[0]));
  }
  return serializeProtoBuf(body);
}

FilterMsg* InclusiveStopFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("ERROR: Filter '%s' num args %d invalid, expected %d", 1)) return nullptr;
  BodyScratch scratch;
  InclusiveStopFilterProto& body = scratch.make<InclusiveStopFilterProto>();
  if (!args_[0].empty()) {
    body.set_stoprowkey(args_[0].data(), args_[0].size());
    TRACE(LibHbaseApi, Debug, "Stop row-key: %s", Shown(args_[0]));
  }
  return serializeProtoBuf(body);
}

// Carries rowsaccepted 0 on the wire: the server counts from there.
FilterMsg* PageFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Filter '%s' num args %d invalid, expected %d", 1)) return nullptr;
  BodyScratch scratch;
  PageFilterProto& body = scratch.make<PageFilterProto>();
  const StringRef& a = args_[0];
  if (!a.empty()) {
    int64_t size = 0;
    if (getLong(a.data(), a.size(), &size) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve page size");
      return nullptr;
    }
    body.set_pagesize(size);
    TRACE(LibHbaseApi, Debug, "Page Size: %d", size);
  }
  body.set_rowsaccepted(0);
  return serializeProtoBuf(body);
}

FilterMsg* RandomRowFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (!hasArgCount("Filter '%s' num args %d invalid, expected %d", 1)) return nullptr;
  BodyScratch scratch;
  RandomRowFilterProto& body = scratch.make<RandomRowFilterProto>();
  const StringRef& a = args_[0];
  if (!a.empty()) {
    float chance = 0;
    if (getFloat(a.data(), a.size(), &chance) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve chance");
      return nullptr;
    }
    body.set_chance(chance);
    TRACE(LibHbaseApi, Debug, "Chance: %f", chance);
  }
  return serializeProtoBuf(body);
}

// Pairs of row key and mask; the mask's text "0" and "1" become bytes 0 and
// 1.
FilterMsg* FuzzyRowFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (args_.empty() || args_.size() % 2 != 0) {
    TRACE(LibHbaseApi, Err,
          "Error: Filter '%s' num args %d invalid, expected non-zero multiple of 2", name(),
          static_cast<int>(args_.size()));
    return nullptr;
  }
  BodyScratch scratch;
  FuzzyRowFilterProto& body = scratch.make<FuzzyRowFilterProto>();
  for (size_t i = 0; i < args_.size(); i += 2) {
    const StringRef& key = args_[i];
    const StringRef& mask = args_[i + 1];
    if (key.empty() || mask.empty()) {
      TRACE(LibHbaseApi, Err, "Unable to read row-key(length: %d), fuzzy info(length: %d)",
            key.size(), mask.size());
      return nullptr;
    }
    if (key.size() != mask.size()) {
      TRACE(LibHbaseApi, Err,
            "The length of row-key(length: %d) and fuzzy info byte array(length: %d) are not "
            "equal",
            key.size(), mask.size());
      return nullptr;
    }
    BytesBytesPairProto* pair = body.add_fuzzykeysdata();
    pair->set_first(key.data(), key.size());
    std::string* bytes = pair->mutable_second();
    bytes->resize(mask.size());
    for (size_t j = 0; j < mask.size(); j++) {
      char m = mask.data()[j];
      if (m != '0' && m != '1') {
        TRACE(LibHbaseApi, Err, "Fuzzy info byte array incorrect, only '0's and '1's allowed");
        return nullptr;
      }
      (*bytes)[j] = static_cast<char>(m - '0');
    }
  }
  return serializeProtoBuf(body);
}

FilterMsg* TimestampsFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  TimestampsFilterProto& body = scratch.make<TimestampsFilterProto>();
  for (const StringRef& a : args_) {
    int64_t ts = 0;
    if (getLong(a.data(), a.size(), &ts) != 0) {
      TRACE(LibHbaseApi, Err, "Could not retrieve timestamp");
      return nullptr;
    }
    body.add_timestamps(ts);
    TRACE(LibHbaseApi, Debug, "Timestamp: %d", ts);
  }
  return serializeProtoBuf(body);
}

// Any arguments are ignored.
FilterMsg* FirstKeyOnlyFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  BodyScratch scratch;
  return serializeProtoBuf(scratch.make<FirstKeyOnlyFilterProto>());
}

// An optional length-as-value flag, read even when empty.
FilterMsg* KeyOnlyFilter::getFilterMsg() {
  if (retFilterMsg_ != nullptr) return retFilterMsg_.get();
  if (args_.size() > 1) {
    traceArgCount("Filter '%s' num args %d invalid, expected %d", 1);
    return nullptr;
  }
  BodyScratch scratch;
  KeyOnlyFilterProto& body = scratch.make<KeyOnlyFilterProto>();
  if (args_.size() == 1) {
    bool lenAsVal = false;
    if (getBool(args_[0].data(), args_[0].size(), &lenAsVal) != 0) {
      TRACE(LibHbaseApi, Err, "Could not lenAsVal");
      return nullptr;
    }
    body.set_lenasval(lenAsVal);
    TRACE(LibHbaseApi, Debug, "LenAsVal: %d", lenAsVal);
  }
  return serializeProtoBuf(body);
}

}  // namespace tyrn::fs
