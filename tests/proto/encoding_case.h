// One table of byte-exact wire encodings. Each schema's cases live in their
// own file and register here; encoding_test.cc checks them all.
#pragma once

#include <google/protobuf/message_lite.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tyrn::fs::testing {

struct EncodingCase {
  std::string name;
  // Builds the message; the test serialises it.
  std::function<std::unique_ptr<google::protobuf::MessageLite>()> build;
  // The exact bytes, as lower-case hex without spaces.
  std::string hex;
};

// Adds cases to the table; returns true to initialise a namespace constant.
bool RegisterEncodingCases(std::vector<EncodingCase> cases);
const std::vector<EncodingCase>& AllEncodingCases();

// Wraps a filled message for EncodingCase::build.
template <class M, class Fill>
std::function<std::unique_ptr<google::protobuf::MessageLite>()> Build(Fill fill) {
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<google::protobuf::MessageLite>(std::move(m));
  };
}

}  // namespace tyrn::fs::testing
