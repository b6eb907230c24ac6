#include "tests/server/spill_fixture.h"

#include <cstdio>

#include "fs/server/common/coding.h"
#include "fs/server/db/ldb/comparator.h"
#include "fs/server/db/ldb/format.h"

namespace tyrn::fs::testing {

void TestSchema::AddFamily(int id, bool inMemory, FileCompressionType compression) {
  SchemaFamily sf;
  sf.set_id(id);
  if (inMemory) sf.set_inmemory(true);
  sf.set_compression(compression);
  families_[id] = sf;
}

const SchemaFamily* TestSchema::FindFamily(int familyId) const {
  auto it = families_.find(familyId);
  return it == families_.end() ? nullptr : &it->second;
}

WrittenSpill WriteSpill(SpillWriter* writer, const FidMsg& fid, uint64_t blocksPerFlush) {
  WrittenSpill out;
  writer->UpdateSpillFid(fid);
  for (int step = 0; step < 1000; step++) {
    SpillWriteRegion r;
    out.err = writer->GetNextWriteRegion(&r);
    if (out.err != 0) return out;
    out.regions.push_back(r);
    if (r.len > 0) {
      if (out.file.size() < r.offset + r.len) out.file.resize(r.offset + r.len);
      uint64_t at = r.offset;
      for (uint32_t i = 0; i < r.numIov; i++) {
        out.file.replace(at, r.iovs[i].iov_len, static_cast<const char*>(r.iovs[i].iov_base),
                         r.iovs[i].iov_len);
        at += r.iovs[i].iov_len;
      }
    }
    if (r.needFlush) writer->AddSpillUsageNumBlocks(0, blocksPerFlush);
    if (r.writeDone) return out;
  }
  out.err = -1;
  return out;
}

Block DecodeBlock(std::string_view bytes) {
  Block b;
  if (bytes.size() < 8) return b;
  uint32_t n = DecodeFixed32(bytes.data() + bytes.size() - 4);
  if (n == 0 || (n + 1) * uint64_t{4} > bytes.size()) return b;
  size_t restartsAt = bytes.size() - 4 * (n + 1);
  for (uint32_t i = 0; i < n; i++)
    b.restarts.push_back(DecodeFixed32(bytes.data() + restartsAt + 4 * i));
  const char* p = bytes.data();
  const char* limit = bytes.data() + restartsAt;
  std::string key;
  size_t nextRestart = 0;
  while (p < limit) {
    bool atRestart =
        nextRestart < n && static_cast<size_t>(p - bytes.data()) == b.restarts[nextRestart];
    if (atRestart) nextRestart++;
    uint32_t shared, nonShared, valueLen;
    if ((p = GetVarint32Ptr(p, limit, &shared)) == nullptr) return b;
    if ((p = GetVarint32Ptr(p, limit, &nonShared)) == nullptr) return b;
    if ((p = GetVarint32Ptr(p, limit, &valueLen)) == nullptr) return b;
    if (shared > key.size() || (atRestart && shared != 0) ||
        uint64_t{nonShared} + valueLen > static_cast<size_t>(limit - p)) {
      return b;
    }
    key = key.substr(0, shared) + std::string(p, nonShared);
    p += nonShared;
    b.entries.emplace_back(key, std::string(p, valueLen));
    p += valueLen;
  }
  b.ok = nextRestart == n;
  return b;
}

KeyIndex ReadKeyIndex(std::string_view keyIndex, uint32_t ldbIdxLength) {
  KeyIndex ki;
  if (ldbIdxLength > keyIndex.size()) return ki;
  Block index = DecodeBlock(keyIndex.substr(0, ldbIdxLength));
  if (!index.ok) return ki;
  std::string_view data = keyIndex.substr(ldbIdxLength);
  uint64_t expectOffset = 0;
  for (const auto& [sep, handleBytes] : index.entries) {
    BlockHandle h;
    if (handleBytes.size() != 8 || !h.DecodeFrom(handleBytes)) return ki;
    if (h.offset() != expectOffset || uint64_t{h.offset()} + h.size() > data.size()) return ki;
    expectOffset = uint64_t{h.offset()} + h.size();
    Block blk = DecodeBlock(data.substr(h.offset(), h.size()));
    if (!blk.ok || blk.entries.empty()) return ki;
    if (!ki.indexKeys.empty() && Compare(blk.entries.front().first, ki.indexKeys.back()) <= 0) {
      return ki;
    }
    for (const auto& row : blk.entries) {
      if (!ki.rows.empty() && Compare(ki.rows.back().first, row.first) >= 0) return ki;
      if (Compare(row.first, sep) > 0) return ki;  // the separator covers its block
      ki.rows.push_back(row);
    }
    ki.indexKeys.push_back(sep);
  }
  // The data area ends with the 8-byte empty block.
  if (data.size() != expectOffset + 8 || Hex(data.substr(expectOffset)) != "0000000001000000") {
    return ki;
  }
  ki.ok = true;
  return ki;
}

FidMsg MakeFid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x", c);
    out += buf;
  }
  return out;
}

}  // namespace tyrn::fs::testing
