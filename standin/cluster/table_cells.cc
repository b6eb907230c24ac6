#include "standin/cluster/table_cells.h"

#include <cstring>

namespace tyrn::fs::standin {

namespace {

constexpr uint8_t kLastFlag = 0x80;
constexpr uint8_t kTypeMask = 0x7F;
constexpr uint8_t kDeleteAll = 1;
constexpr uint8_t kMap = 4;
constexpr uint8_t kExternalFile = 8;
constexpr uint8_t kBinary8 = 16;
constexpr uint8_t kBinary16 = 17;
constexpr uint8_t kBinary32 = 18;
constexpr uint8_t kDeleteExact = 20;
constexpr uint8_t kBaseTime = 22;
constexpr size_t kExternalFileBytes = 12;

// Bounds-checked little-endian reads over the buffer.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool done() const { return at_ == b_.size(); }
  bool Byte(uint8_t* v) { return Le(v, 1); }
  bool U16(uint16_t* v) { return Le(v, 2); }
  bool U32(uint32_t* v) { return Le(v, 4); }
  bool I64(int64_t* v) {
    uint64_t u = 0;
    if (!Le(&u, 8)) return false;
    std::memcpy(v, &u, sizeof u);
    return true;
  }
  // With a null `out` the bytes are passed over.
  bool Bytes(size_t n, std::string* out) {
    if (b_.size() - at_ < n) return false;
    if (out != nullptr) out->assign(b_.substr(at_, n));
    at_ += n;
    return true;
  }

 private:
  template <class T>
  bool Le(T* v, size_t n) {
    if (b_.size() - at_ < n) return false;
    T out = 0;
    for (size_t i = 0; i < n; i++)
      out |= static_cast<T>(static_cast<uint8_t>(b_[at_ + i])) << (8 * i);
    at_ += n;
    *v = out;
    return true;
  }
  std::string_view b_;
  size_t at_ = 0;
};

bool Fail(std::string* why, const char* what) {
  *why = what;
  return false;
}

// One value item of a column after its token; false when it is cut short.
// Without `keepValue` the value's bytes are checked and not copied.
bool ReadValue(Reader& r, uint8_t type, StoredCell* cell, bool keepValue, std::string* why) {
  std::string* value = keepValue ? &cell->value : nullptr;
  if (!r.I64(&cell->version)) return Fail(why, "cell time cut short");
  switch (type) {
    case kDeleteAll:
      cell->kind = StoredCell::Kind::kDeleteColumn;
      return true;
    case kDeleteExact:
      cell->kind = StoredCell::Kind::kDeleteExact;
      return true;
    case kExternalFile:
      cell->kind = StoredCell::Kind::kExternalFile;
      return r.Bytes(kExternalFileBytes, value) || Fail(why, "external file cut short");
    case kBinary8:
    case kBinary16:
    case kBinary32: {
      uint32_t n = 0;
      bool ok = false;
      if (type == kBinary8) {
        uint8_t v = 0;
        ok = r.Byte(&v);
        n = v;
      } else if (type == kBinary16) {
        uint16_t v = 0;
        ok = r.U16(&v);
        n = v;
      } else {
        ok = r.U32(&n);
      }
      if (!ok) return Fail(why, "value length cut short");
      return r.Bytes(n, value) || Fail(why, "value cut short");
    }
    default:
      return Fail(why, "unknown value type");
  }
}

}  // namespace

bool ReadCells(std::string_view bytes, StoredFamily* out, std::string* why) {
  return WalkCells(
      bytes, &out->deletes, [out](StoredCell& c) { out->cells.push_back(std::move(c)); }, why);
}

bool WalkCells(std::string_view bytes, std::vector<int64_t>* deletes, const CellSink& sink,
               std::string* why) {
  CellScratch scratch;
  return WalkCells(bytes, deletes, sink, why, &scratch);
}

bool WalkCells(std::string_view bytes, std::vector<int64_t>* deletes, const CellSink& sink,
               std::string* why, CellScratch* scratch) {
  Reader r(bytes);
  uint8_t token = 0;
  if (!r.Byte(&token)) return Fail(why, "empty family");
  if ((token & kTypeMask) == kBaseTime) return Fail(why, "compact times are not accepted");
  // Row-level delete markers: the last one ends the buffer.
  while ((token & kTypeMask) == kDeleteAll) {
    int64_t ts = 0;
    if (!r.I64(&ts)) return Fail(why, "family delete cut short");
    deletes->push_back(ts);
    if (token & kLastFlag) return r.done() || Fail(why, "bytes after the family delete");
    if (!r.Byte(&token)) return Fail(why, "no columns after a family delete");
  }
  if (token != (kMap | kLastFlag)) return Fail(why, "no map marker");
  // One column name and one item, reused: a sink that keeps the item moves
  // it away, one that only looks costs no allocation once they are grown.
  std::string& qualifier = scratch->qualifier;
  StoredCell& item = scratch->item;
  while (!r.done()) {
    uint16_t nameLen = 0;
    if (!r.U16(&nameLen) || !r.Bytes(nameLen, &qualifier)) {
      return Fail(why, "column name cut short");
    }
    for (;;) {
      if (!r.Byte(&token)) return Fail(why, "column without a last value");
      item.qualifier = qualifier;
      item.kind = StoredCell::Kind::kValue;
      item.value.clear();
      if (!ReadValue(r, token & kTypeMask, &item, !scratch->timesOnly, why)) return false;
      sink(item);
      if (token & kLastFlag) break;
    }
  }
  return true;
}

}  // namespace tyrn::fs::standin
