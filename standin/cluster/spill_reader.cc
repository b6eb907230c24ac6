#include "standin/cluster/spill_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/common/murmur_hash.h"
#include "fs/proto/proto_io.h"

namespace tyrn::fs::standin {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kHandleBytes = 8;
constexpr size_t kEmptyBlockBytes = 8;
constexpr int kRestartEvery = 5;
constexpr size_t kMinEntry = 16;
constexpr size_t kValueBytes = 12;
constexpr uint64_t kBloomSeed = 0xdeadf00d;
constexpr uint32_t kSegmentBloomBytes = 1000;
constexpr uint32_t kSegmentBloomBits = 8000;
constexpr uint32_t kBucketBitsPerKey = 7;
constexpr uint32_t kBucketMaxBloom = 524288;
constexpr uint32_t kMapEntryBloomBytes = 1000;
constexpr uint32_t kMaxProbes = 30;

bool Fail(std::string* why, std::string text) {
  *why = std::move(text);
  return false;
}

uint32_t U32(const char* p) {
  uint8_t b[4];
  std::memcpy(b, p, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A varint of at most five bytes within [*p, end).
bool Varint(const char** p, const char* end, uint32_t* out) {
  uint64_t v = 0;
  for (int shift = 0; shift <= 28 && *p < end; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(*(*p)++);
    v |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) {
      if (v > UINT32_MAX) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

int Compare(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The entries of blocks: keys back to back in one buffer (a block stores
// them cut against the previous one), values where they lie.
struct Entries {
  struct Entry {
    size_t keyAt;
    uint32_t keyLen;
    std::string_view value;
  };
  std::string keys;
  std::vector<Entry> list;

  std::string_view Key(size_t i) const {
    return std::string_view(keys).substr(list[i].keyAt, list[i].keyLen);
  }
  size_t size() const { return list.size(); }
};

// One block: entries, restart offsets, restart count.
bool ReadBlock(std::string_view block, const char* what, Entries* out, std::string* why) {
  const std::string w(what);
  if (block.size() < 8) return Fail(why, w + " block shorter than its restart count");
  const uint32_t count = U32(block.data() + block.size() - 4);
  if (count == 0) return Fail(why, w + " block without restart points");
  if (uint64_t{count} * 4 + 4 > block.size()) return Fail(why, w + " restart array past the block");
  const size_t entriesEnd = block.size() - 4 - size_t{count} * 4;
  std::vector<uint32_t> restarts(count);
  for (uint32_t i = 0; i < count; ++i) restarts[i] = U32(block.data() + entriesEnd + 4 * i);
  const char* p = block.data();
  const char* end = block.data() + entriesEnd;
  size_t prevAt = 0;
  size_t prevLen = 0;
  size_t n = 0;
  while (p < end) {
    const uint32_t entryAt = static_cast<uint32_t>(p - block.data());
    const bool restart = n % kRestartEvery == 0;
    if (restart && (n / kRestartEvery >= count || restarts[n / kRestartEvery] != entryAt)) {
      return Fail(why, w + " restart offset does not name entry " + std::to_string(n));
    }
    uint32_t shared = 0, unshared = 0, vlen = 0;
    if (!Varint(&p, end, &shared) || !Varint(&p, end, &unshared) || !Varint(&p, end, &vlen)) {
      return Fail(why, w + " entry header cut short");
    }
    if (restart && shared != 0) return Fail(why, w + " entry at a restart point shares its key");
    if (shared > prevLen) return Fail(why, w + " entry shares more than the previous key");
    if (uint64_t{unshared} + vlen > static_cast<uint64_t>(end - p)) {
      return Fail(why, w + " entry past the block");
    }
    const size_t at = out->keys.size();
    out->keys.append(out->keys, prevAt, shared);
    out->keys.append(p, unshared);
    p += unshared;
    const std::string_view keys(out->keys);
    if (n > 0 && Compare(keys.substr(at), keys.substr(prevAt, prevLen)) <= 0) {
      return Fail(why, w + " keys not increasing");
    }
    out->list.push_back({at, shared + unshared, std::string_view(p, vlen)});
    p += vlen;
    prevAt = at;
    prevLen = shared + unshared;
    ++n;
  }
  const size_t wantRestarts = n == 0 ? 1 : (n + kRestartEvery - 1) / kRestartEvery;
  if (count != wantRestarts) return Fail(why, w + " restart count does not fit its entries");
  return true;
}

// The key index: the index block, then the data blocks it names one after
// the other, then an empty block.
bool ReadKeyIndex(std::string_view index, uint32_t idxLength, Entries* rows, std::string* why) {
  if (idxLength > index.size()) return Fail(why, "index block longer than the key index");
  Entries handles;
  if (!ReadBlock(index.substr(0, idxLength), "index", &handles, why)) return false;
  const std::string_view data = index.substr(idxLength);
  if (data.size() < kEmptyBlockBytes) return Fail(why, "data area without its empty block");
  const std::string_view tail = data.substr(data.size() - kEmptyBlockBytes);
  if (U32(tail.data()) != 0 || U32(tail.data() + 4) != 1) {
    return Fail(why, "data area does not end with an empty block");
  }
  uint64_t next = 0;
  for (size_t b = 0; b < handles.size(); ++b) {
    const Entries::Entry& h = handles.list[b];
    if (h.value.size() != kHandleBytes) return Fail(why, "index value is not a block handle");
    const uint32_t off = U32(h.value.data());
    const uint32_t size = U32(h.value.data() + 4);
    if (off != next) return Fail(why, "block handle does not follow the previous block");
    if (size == 0 || uint64_t{off} + size > data.size() - kEmptyBlockBytes) {
      return Fail(why, "block handle outside the data area");
    }
    const size_t first = rows->size();
    if (!ReadBlock(data.substr(off, size), "data", rows, why)) return false;
    if (rows->size() == first) return Fail(why, "empty data block");
    if (first > 0 && Compare(rows->Key(first), rows->Key(first - 1)) <= 0) {
      return Fail(why, "keys not increasing across blocks");
    }
    if (b > 0 && Compare(handles.Key(b - 1), rows->Key(first)) >= 0) {
      return Fail(why, "index key does not separate its blocks");
    }
    if (Compare(handles.Key(b), rows->Key(rows->size() - 1)) < 0) {
      return Fail(why, "index key below its block's keys");
    }
    next = uint64_t{off} + size;
  }
  if (next != data.size() - kEmptyBlockBytes) return Fail(why, "data area past the last block");
  return true;
}

uint32_t Probes(uint32_t bitsPerKey) {
  uint32_t k = static_cast<uint32_t>(bitsPerKey * 0.69);
  return std::clamp(k, 1u, kMaxProbes);
}

struct FamilyRegion {
  int32_t id = 0;
  bool hasData = false;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool hasRange = false;
  int64_t minTs = 0;
  int64_t maxTs = 0;
};

// The map entry's families, each listed once: few, so looked up in turn.
using FamilyRegions = std::vector<FamilyRegion>;

const FamilyRegion* FindRegion(const FamilyRegions& families, int32_t id) {
  for (const FamilyRegion& r : families) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// One format-2 key entry. With `keep` the row gets its families' bytes and
// cells; else they are only checked, through `scratch`.
bool ReadKeyEntry(std::string_view file, std::string_view entry, const FamilyRegions& families,
                  bool hasMetaInfo, bool readCells, bool keep, SpillRow* row, StoredFamily* scratch,
                  CellScratch* cells, std::string* why) {
  if (entry.size() < kMinEntry) return Fail(why, "key entry of " + std::to_string(entry.size()));
  const uint32_t word = U32(entry.data());
  const uint32_t nFam = word & 0x3FF;
  const uint32_t inlineLen = (word >> 10) & 0x3FF;
  const uint64_t head = 4 + uint64_t{nFam} * kValueBytes;
  if (nFam == 0 || head + inlineLen > entry.size()) return Fail(why, "key entry cut short");
  const std::string_view inl = entry.substr(head, inlineLen);
  uint64_t pos = head + inlineLen;
  uint64_t blobs = 0;
  for (uint32_t i = 0; i < nFam; ++i) {
    const char* v = entry.data() + 4 + i * kValueBytes;
    const uint32_t idWord = U32(v);
    const int32_t id = static_cast<int32_t>(idWord & 0x3FFFFFFF);
    const bool hasRowIndex = idWord & (1u << 30);
    const bool inlined = idWord & (1u << 31);
    const uint32_t off = U32(v + 4);
    const uint32_t len = U32(v + 8);
    const FamilyRegion* fam = FindRegion(families, id);
    if (fam == nullptr) return Fail(why, "value of family " + std::to_string(id));
    std::string_view bytes;
    if (inlined) {
      if (uint64_t{off} + len > inl.size()) return Fail(why, "inline value past the entry");
      bytes = inl.substr(off, len);
    } else {
      const FamilyRegion& r = *fam;
      if (!r.hasData || uint64_t{off} + len > r.length) {
        return Fail(why, "value past its family's region");
      }
      bytes = file.substr(r.offset + off, len);
    }
    if (hasRowIndex) {
      if (pos + 4 > entry.size()) return Fail(why, "row index length past the entry");
      blobs += U32(entry.data() + pos);
      pos += 4;
    }
    const FamilyRegion& r = *fam;
    bool inRange = true;
    auto check = [&r, &inRange](StoredCell& c) {
      if (r.hasRange && c.version != kDefaultVersion &&
          (c.version < r.minTs || c.version > r.maxTs)) {
        inRange = false;
      }
    };
    StoredFamily* f = keep ? &row->families.emplace_back() : scratch;
    f->id = id;
    if (keep) f->bytes.assign(bytes);
    if (readCells) {
      f->deletes.clear();
      cells->timesOnly = !keep;
      bool ok = keep ? WalkCells(
                           bytes, &f->deletes,
                           [&](StoredCell& c) {
                             check(c);
                             f->cells.push_back(std::move(c));
                           },
                           why, cells)
                     : WalkCells(bytes, &f->deletes, check, why, cells);
      if (!ok) return false;
      if (!inRange) return Fail(why, "cell time outside its family's range");
    }
  }
  pos += blobs;
  if (hasMetaInfo) {
    if (pos + uint64_t{nFam} * 4 > entry.size()) return Fail(why, "meta lengths past the entry");
    uint64_t meta = 0;
    for (uint32_t i = 0; i < nFam; ++i) meta += U32(entry.data() + pos + 4 * i);
    pos += uint64_t{nFam} * 4 + meta;
  }
  if (pos != entry.size()) return Fail(why, "key entry sections do not fill it");
  return true;
}

bool CheckEntry(const SpillMapEntry& fileEntry, const SpillExpect& expect, std::string* why) {
  if (!expect.sortedBucket) {
    SpillMapEntry want = *expect.requested;
    want.clear_usage();
    want.clear_bloom();
    want.clear_smesize();
    if (want.SerializeAsString() != fileEntry.SerializeAsString()) {
      return Fail(why, "map entry differs from the request's");
    }
    return true;
  }
  const FidMsg& f = fileEntry.fid();
  if (!fileEntry.has_fid() || f.cid() != kLocalContainer || f.cinum() != expect.bucketFid.cinum() ||
      f.uniq() != expect.bucketFid.uniq()) {
    return Fail(why, "map entry does not name the bucket");
  }
  return true;
}

}  // namespace

void BloomShape(bool sortedBucket, uint64_t rows, uint32_t* bytes, uint32_t* bitsPerKey) {
  if (sortedBucket) {
    *bitsPerKey = kBucketBitsPerKey;
    const uint64_t bits = kBucketBitsPerKey * rows;
    *bytes = bits >= uint64_t{kBucketMaxBloom} * 8
                 ? kBucketMaxBloom
                 : std::max<uint32_t>(kSegmentBloomBytes, static_cast<uint32_t>(bits / 8));
    return;
  }
  *bitsPerKey = rows > 1 ? static_cast<uint32_t>(kSegmentBloomBits / rows) : kSegmentBloomBits;
  *bytes = kSegmentBloomBytes;
}

bool BloomHolds(std::string_view bits, int probes, std::string_view key) {
  const uint64_t h1 = MurmurHash64A(key.data(), static_cast<int>(key.size()), kBloomSeed);
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(h1 >> (8 * i));
  const uint64_t h2 = MurmurHash64A(le, sizeof le, kBloomSeed);
  const uint64_t nbits = uint64_t{bits.size()} * 8;
  for (int i = 0; i < probes; ++i) {
    const uint64_t bit = (h1 + static_cast<uint64_t>(i) * h2) % nbits;
    if ((static_cast<uint8_t>(bits[bit / 8]) & (1u << (bit % 8))) == 0) return false;
  }
  return true;
}

bool ReadSpillFile(std::string_view file, const SpillExpect& expect, SpillContents* out,
                   std::string* why) {
  if (file.size() < kHeaderBytes) return Fail(why, "file shorter than a spill header");
  if (U32(file.data()) != kSpillMagic) return Fail(why, "header magic");
  const uint32_t keyIdxLength = U32(file.data() + 4);
  const uint32_t smeSize = static_cast<uint8_t>(file[9]) | static_cast<uint8_t>(file[10]) << 8;
  const uint64_t smeAt = kHeaderBytes + uint64_t{keyIdxLength};
  if (smeAt + smeSize > file.size()) return Fail(why, "map entry past the file");
  SpillMapEntry& sme = out->entry;
  if (!ParseMessage(&sme, std::string(file.substr(smeAt, smeSize)))) {
    return Fail(why, "map entry does not parse");
  }
  if (!CheckEntry(sme, expect, why)) return false;
  if (!expect.sortedBucket && expect.requested->smesize() != smeSize) {
    return Fail(why, "header's map entry size differs from the request's");
  }
  if (sme.keyidxoffset() != kHeaderBytes || sme.keyidxlength() != keyIdxLength) {
    return Fail(why, "header's key index differs from the map entry's");
  }
  if (sme.keyidxfmtversion() != 1 && sme.keyidxfmtversion() != 2) {
    return Fail(why, "key entry format " + std::to_string(sme.keyidxfmtversion()));
  }

  Entries keys;
  if (!ReadKeyIndex(file.substr(kHeaderBytes, keyIdxLength), sme.ldbidxlength(), &keys, why)) {
    return false;
  }
  if (keys.size() == 0) return Fail(why, "spill without rows");

  uint32_t bloomBytes = 0, bitsPerKey = 0;
  BloomShape(expect.sortedBucket, keys.size(), &bloomBytes, &bitsPerKey);
  if (sme.bloombitsperkey() != bitsPerKey) return Fail(why, "bloom bits per key");
  std::string_view bloom;
  if (expect.sortedBucket) {
    if (sme.bloomlength() != bloomBytes) return Fail(why, "bloom length");
    if (static_cast<uint64_t>(static_cast<uint32_t>(sme.bloomoffset())) != smeAt + smeSize ||
        smeAt + smeSize + bloomBytes > file.size()) {
      return Fail(why, "bloom filter not after the map entry");
    }
    bloom = file.substr(smeAt + smeSize, bloomBytes);
  } else {
    if (expect.requested->bloom().size() != kMapEntryBloomBytes) return Fail(why, "bloom length");
    bloom = expect.requested->bloom();
  }
  const int probes = static_cast<int>(Probes(bitsPerKey));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!BloomHolds(bloom, probes, keys.Key(i))) return Fail(why, "bloom filter misses a key");
  }

  FamilyRegions families;
  for (const SpillMapEntry::FamilyEntry& fe : sme.families()) {
    FamilyRegion r;
    r.id = fe.id();
    if (fe.has_offset() != fe.has_length()) return Fail(why, "family region half given");
    if (fe.has_offset()) {
      if (uint64_t{fe.offset()} + fe.length() > file.size()) {
        return Fail(why, "family region past the file");
      }
      if (fe.offset() < smeAt + smeSize) return Fail(why, "family region inside the key index");
      r.hasData = true;
      r.offset = fe.offset();
      r.length = fe.length();
    }
    if (fe.has_timerange()) {
      r.hasRange = true;
      r.minTs = fe.timerange().mints();
      r.maxTs = fe.timerange().maxts();
      if (r.minTs > r.maxTs) return Fail(why, "family time range ends before it starts");
    }
    if (FindRegion(families, r.id) != nullptr) return Fail(why, "family listed twice");
    families.push_back(r);
  }

  if (expect.keepRows) out->rows.reserve(keys.size());
  SpillRow scratchRow;
  StoredFamily scratch;
  CellScratch cells;
  for (size_t i = 0; i < keys.size(); ++i) {
    SpillRow* row = expect.keepRows ? &out->rows.emplace_back() : &scratchRow;
    if (expect.keepRows) row->key = keys.Key(i);
    if (!ReadKeyEntry(file, keys.list[i].value, families, sme.hasrowmetainfo(), expect.readCells,
                      expect.keepRows, row, &scratch, &cells, why)) {
      return false;
    }
  }
  if (keys.Key(0) != expect.startKey || keys.Key(keys.size() - 1) != expect.endKey) {
    return Fail(why, "first or last key differs from the request's");
  }
  if (!expect.sortedBucket &&
      static_cast<uint64_t>(expect.requested->usage().numrows()) != keys.size()) {
    return Fail(why, "row count differs from the map entry's");
  }
  return true;
}

}  // namespace tyrn::fs::standin
