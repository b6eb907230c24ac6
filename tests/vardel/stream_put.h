// Message rows put straight through the table path, as a producer writes
// them: for tests of consumers, in gtest binaries and in the Java probes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

class VardelStreamInfo;

namespace rowfmt {
class Document;
}

namespace testing {

// A document that `fill` sets up, serialised as a family's column value
// is; empty when it does not serialise.
std::string SerializeDocument(const std::function<void(rowfmt::Document*)>& fill);

// A message row of `count` messages of `value` from producer "me", the
// first keyed "key".
std::string MessageRowOf(int count, const std::string& value = "value");

// One row of a put: its key and its families' bytes.
struct StreamRow {
  std::string key;
  std::vector<std::pair<int, std::string>> families;
};

// One put request of `rows` to the tablet of the first row.
int PutStreamRows(VardelStreamInfo* stream, const std::vector<StreamRow>& rows, PutResponse* resp);

}  // namespace testing
}  // namespace tyrn::fs
