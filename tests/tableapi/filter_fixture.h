// Parsing filter expressions with the filter module's traces written to a
// log, and reading the messages back as the server would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/proto/table_filters.pb.h"
#include "tests/tableapi/filter_bytes.h"
#include "tests/tableapi/installed_trace.h"

namespace tyrn::fs {

class FilterTest : public InstalledTraceTest {
 protected:
  // Parses a copy of `text` without a terminating zero, so that a read past
  // its end shows under the address sanitizer, and keeps the serializer.
  FilterMsg* Parse(const std::string& text) {
    text_ = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), text_.get());
    ser_ = std::make_unique<FilterSerializer>(text_.get(), static_cast<uint32_t>(text.size()));
    return ser_->parseFilter();
  }

  // The tree a message describes: AND(...), OR(...), SKIP(...), WHILE(...);
  // a row filter as its binary comparator's value; any other kind as its id.
  static std::string Shape(const FilterMsg& msg) {
    if (msg.id() == "a42ebf64") {
      FilterListProto list;
      EXPECT_TRUE(list.ParseFromString(msg.serializedstate()));
      std::string s = list.op() == FilterListProto_OperatorProto_MUST_PASS_ALL ? "AND(" : "OR(";
      for (int i = 0; i < list.filters_size(); i++) {
        s += (i > 0 ? "," : "") + Shape(list.filters(i));
      }
      return s + ")";
    }
    if (msg.id() == "f3df8d05") {
      SkipFilterProto skip;
      EXPECT_TRUE(skip.ParseFromString(msg.serializedstate()));
      return "SKIP(" + Shape(skip.filter()) + ")";
    }
    if (msg.id() == "a96ebe5a") {
      WhileMatchFilterProto w;
      EXPECT_TRUE(w.ParseFromString(msg.serializedstate()));
      return "WHILE(" + Shape(w.filter()) + ")";
    }
    if (msg.id() == "469dbd04") {
      RowFilterProto row;
      BinaryComparatorProto bin;
      EXPECT_TRUE(row.ParseFromString(msg.serializedstate()));
      EXPECT_TRUE(bin.ParseFromString(row.filtercomparator().comparator().serializedcomparator()));
      return bin.comparable();
    }
    return msg.id();
  }

  static std::string Hex(const std::string& bytes) { return tyrn::fs::Hex(bytes); }

  std::unique_ptr<char[]> text_;
  std::unique_ptr<FilterSerializer> ser_;
};

}  // namespace tyrn::fs
