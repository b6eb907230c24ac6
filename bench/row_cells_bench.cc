// Rows of 10 cells of 100-byte values: encoding them as a row cell buffer
// against protobuf serialising the same names, times and values, and
// decoding the buffer into a ParsedRow against protobuf parsing them.
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/row_cells_bench.pb.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::bench {
namespace {

using fs::rowfmt::ParsedRow;
using fs::rowfmt::RowColDecoder;
using fs::rowfmt::RowColEncoder;
using fs::rowfmt::RowColToParsedRow;
using fs::rowfmt::WriteContext;
using fs::rowfmt::WriteContextPrinter;

constexpr int kCells = 10;
constexpr size_t kValueSize = 100;

template <class T>
void Keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

struct Rows {
  std::vector<std::string> names;
  std::vector<int64_t> times;
  std::vector<std::string> values;
  std::string encoded;     // the row cell buffer of the cells
  BenchRow message;        // the same cells
  std::string serialised;  // the message, serialised
  std::vector<char> out = std::vector<char>(4096);
  ParsedRow parsed;
  BenchRow parsedMessage;

  Rows() {
    for (int i = 0; i < kCells; i++) {
      names.push_back("column" + std::to_string(i));
      times.push_back(1767000000000 + i);
      values.emplace_back(kValueSize, static_cast<char>('a' + i));
      BenchCell* c = message.add_cells();
      c->set_name(names.back());
      c->set_time(times.back());
      c->set_value(values.back());
    }
    WriteContext ctx{out.data(), static_cast<uint32_t>(out.size()), 0, false};
    Encode(&ctx);
    encoded.assign(out.data(), ctx.offset);
    serialised = message.SerializeAsString();
  }

  void Encode(WriteContext* ctx) const {
    RowColEncoder enc;
    enc.Init(WriteContextPrinter, ctx, 0, false, false, false, nullptr);
    for (int i = 0; i < kCells; i++) {
      enc.PutColumn(names[i].data(), names[i].size());
      enc.PutValue(times[i], true);
      enc.PutBinary(values[i].data(), values[i].size());
    }
  }
};

Rows& Data() {
  static auto* d = new Rows;
  return *d;
}

uint64_t EncodeOurs(uint64_t iterations) {
  Rows& d = Data();
  for (uint64_t i = 0; i < iterations; i++) {
    WriteContext ctx{d.out.data(), static_cast<uint32_t>(d.out.size()), 0, false};
    d.Encode(&ctx);
    Keep(ctx);
  }
  return iterations;
}

uint64_t EncodeProtobuf(uint64_t iterations) {
  Rows& d = Data();
  for (uint64_t i = 0; i < iterations; i++) {
    Keep(d.message.SerializeToArray(d.out.data(), static_cast<int>(d.out.size())));
  }
  return iterations;
}

uint64_t DecodeOurs(uint64_t iterations) {
  Rows& d = Data();
  RowColDecoder dec;
  dec.Init(&RowColToParsedRow, false);
  for (uint64_t i = 0; i < iterations; i++) {
    d.parsed.Clear();
    d.parsed.baseAddr = d.encoded.data();
    Keep(dec.Decode(d.encoded.data(), d.encoded.size(), &d.parsed));
  }
  return iterations;
}

uint64_t DecodeProtobuf(uint64_t iterations) {
  Rows& d = Data();
  for (uint64_t i = 0; i < iterations; i++) {
    Keep(
        d.parsedMessage.ParseFromArray(d.serialised.data(), static_cast<int>(d.serialised.size())));
  }
  return iterations;
}

const bool registered = [] {
  auto setUp = [] { Data(); };
  Register({"row_encode", Unit::kOpsPerSecond, EncodeOurs, EncodeProtobuf, setUp});
  Register({"row_decode", Unit::kOpsPerSecond, DecodeOurs, DecodeProtobuf, setUp});
  return true;
}();

}  // namespace
}  // namespace tyrn::bench
