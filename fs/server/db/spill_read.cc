#include "fs/server/db/spill_read.h"

#include <cstring>
#include <string>

#include "fs/common/trace/trace.h"
#include "fs/server/common/coding.h"
#include "fs/server/db/spill.h"
#include "fs/server/db/spill_key_entry.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_SERVER_DB_SPILL_CC);

namespace tyrn::fs {
namespace {

constexpr uint32_t kExtnBit = 0x80000000u;

bool InlineTooLong(uint32_t len) {
  if (len <= Spill::kInlineBufferSize) return false;
  TRACE(DB, Err, "Invalid Key entry inline length %d above %d", static_cast<int>(len),
        static_cast<int>(Spill::kInlineBufferSize));
  return true;
}

// A section of `count` uint32 lengths and then their blobs, starting at
// `pos` of `bytes`; its size, or -1 when it runs past the end.
int64_t SectionSize(const char* bytes, size_t size, size_t pos, uint32_t count) {
  uint64_t end = pos + uint64_t{4} * count;
  if (end > size) return -1;
  for (uint32_t i = 0; i < count; i++) {
    end += DecodeFixed32(bytes + pos + 4 * i);
    if (end > size) return -1;
  }
  return static_cast<int64_t>(end - pos);
}

uint32_t RowIndexCount(const SpillKeyEntryDesc& desc) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < desc.nFam(); i++) {
    if (desc.value(i).hasRowIndex) n++;
  }
  return n;
}

bool FitsIn32(uint64_t offset, uint64_t length) { return offset + length <= UINT32_MAX; }

bool EntryInRange(const SpillMapEntry& sme) {
  const char* what = nullptr;
  if (!FitsIn32(sme.keyidxoffset(), sme.keyidxlength())) {
    what = "key index";
  } else if (sme.ldbidxlength() > sme.keyidxlength()) {
    what = "index block";
  } else if (sme.has_bloomoffset() &&
             (sme.bloomoffset() < 0 ||
              !FitsIn32(static_cast<uint32_t>(sme.bloomoffset()), sme.bloomlength()))) {
    what = "bloom filter";
  } else {
    for (const SpillMapEntry::FamilyEntry& fe : sme.families()) {
      if (!FitsIn32(fe.offset(), fe.length())) what = "family region";
    }
  }
  if (what == nullptr) return true;
  TRACE(DB, Err, "Invalid SpillMapEntry: %s out of range", what);
  return false;
}

int FindReadFamily(const ReadConstraint& rc, int familyId, int* hint) {
  for (int j = 0; j < rc.nFamilies; j++) {
    int i = (*hint + j) % rc.nFamilies;
    if (rc.families[i].familyId == familyId) {
      *hint = i + 1;
      return i;
    }
  }
  return -1;
}

// Calls fn(info, familyEntry) for each family of tc that both sme and rc
// hold, in tc's order, until fn answers true; true when it did.
template <class Fn>
bool ForEachSharedFamily(const ReadConstraint& rc, const SpillMapEntry& sme, int nFamilies, Fn&& fn,
                         auto&& family) {
  int smeHint = 0;
  int rcHint = 0;
  for (int f = 0; f < nFamilies; f++) {
    auto* info = family(f);
    const SpillMapEntry::FamilyEntry* fe = FindFamilyEntry(sme, info->familyId, &smeHint);
    if (fe == nullptr || FindReadFamily(rc, info->familyId, &rcHint) < 0) continue;
    if (fn(info, *fe)) return true;
  }
  return false;
}

}  // namespace

void TimeConstraint::Init(int nFamilies) {
  heapFamilies_.reset();
  families_ = inlineFamilies_;
  if (nFamilies > kNumInlineFamilies) {
    heapFamilies_ = std::make_unique<Info[]>(static_cast<size_t>(nFamilies));
    families_ = heapFamilies_.get();
  }
  for (int i = 0; i < nFamilies; i++) families_[i] = Info();
  nFamilies_ = nFamilies;
}

bool ParseKeyEntry(int fmtVersion, const StringRef& value, std::span<char> kd, char* inlineBuf,
                   bool needRowIndex, size_t* kdUsed) {
  switch (fmtVersion) {
    case 0:
      return ParseKeyEntryV0(value, kd, inlineBuf, kdUsed);
    case 1:
    case 2:
      return ParseKeyEntryV2(value, kd, inlineBuf, needRowIndex, kdUsed);
    default:
      TRACE(DB, Err, "Invalid fmtversion %d", fmtVersion);
      return false;
  }
}

bool ParseKeyEntryV0(const StringRef& value, std::span<char> kd, char* inlineBuf, size_t* kdUsed) {
  SpillKeyEntry entry;
  if (!entry.ParseFromArray(value.data(), static_cast<int>(value.size()))) {
    TRACE(DB, Err, "Invalid key entry");
    return false;
  }
  uint32_t nFam = static_cast<uint32_t>(entry.values_size());
  uint32_t inlineLen = static_cast<uint32_t>(entry.inlinevalue().size());
  if (nFam > SpillKeyEntryDesc::kTenBits || SpillKeyEntryDesc::SizeFor(nFam) > kd.size()) {
    TRACE(DB, Err, "Invalid key entry of %d values for a buffer of %d", static_cast<int>(nFam),
          static_cast<int>(kd.size()));
    return false;
  }
  if (InlineTooLong(inlineLen)) return false;
  SpillKeyEntryDesc desc(kd.data());
  std::memset(kd.data(), 0, SpillKeyEntryDesc::kHeadSize);
  desc.setNFam(nFam);
  desc.setInlineBufLen(inlineLen);
  for (uint32_t i = 0; i < nFam; i++) {
    const SpillKeyEntry::FamilyValue& v = entry.values(static_cast<int>(i));
    desc.setValue(i, {static_cast<uint32_t>(v.id()), false, v.inlined(), v.offset(), v.length()});
  }
  if (inlineBuf != nullptr && inlineLen > 0) {
    std::memcpy(inlineBuf, entry.inlinevalue().data(), inlineLen);
  }
  if (kdUsed != nullptr) *kdUsed = desc.HeadSize();
  return true;
}

bool ParseKeyEntryV2(const StringRef& value, std::span<char> kd, char* inlineBuf, bool needRowIndex,
                     size_t* kdUsed) {
  const size_t size = value.size();
  if (size < SpillKeyEntryDesc::SizeFor(1)) {
    TRACE(DB, Err, "Invalid Key entry of sz %d", static_cast<int>(size));
    return false;
  }
  SpillKeyEntryDesc stored(const_cast<char*>(value.data()));
  const uint32_t nFam = stored.nFam();
  const size_t v = SpillKeyEntryDesc::SizeFor(nFam);
  const size_t e = v + stored.inlineBufLen();
  if (size < e) {
    TRACE(DB, Err, "Invalid Key entry sz %d found, expectedSz at least %d", static_cast<int>(size),
          static_cast<int>(e));
    return false;
  }
  if (InlineTooLong(stored.inlineBufLen())) return false;
  if (v > kd.size()) {
    TRACE(DB, Err, "Invalid Key entry sz %d for a buffer of %d", static_cast<int>(size),
          static_cast<int>(kd.size()));
    return false;
  }
  std::memcpy(kd.data(), value.data(), v);
  if (inlineBuf != nullptr && stored.inlineBufLen() > 0) {
    std::memcpy(inlineBuf, value.data() + v, stored.inlineBufLen());
  }
  size_t used = v;
  if (needRowIndex) {
    int64_t riSize = SectionSize(value.data(), size, e, RowIndexCount(stored));
    int64_t metaSize = 0;
    if (riSize >= 0 && e + riSize < size) {
      metaSize = SectionSize(value.data(), size, e + riSize, nFam);
    }
    if (riSize < 0 || metaSize < 0 || v + riSize + metaSize > kd.size()) {
      TRACE(DB, Err, "Invalid Key entry sz %d: its sections pass its end or the buffer of %d",
            static_cast<int>(size), static_cast<int>(kd.size()));
      return false;
    }
    std::memcpy(kd.data() + v, value.data() + e, riSize + metaSize);
    used += riSize + metaSize;
  }
  if (kdUsed != nullptr) *kdUsed = used;
  return true;
}

bool RowMetaInfoRead(std::span<const char> kd, int famIdx, uint64_t baseTime, RowMetaInfo* rmi) {
  if (kd.size() < SpillKeyEntryDesc::kHeadSize) return false;
  SpillKeyEntryDesc desc(const_cast<char*>(kd.data()));
  const uint32_t nFam = desc.nFam();
  size_t pos = desc.HeadSize();
  int64_t riSize = SectionSize(kd.data(), kd.size(), pos, RowIndexCount(desc));
  if (riSize < 0 || famIdx < 0 || static_cast<uint32_t>(famIdx) >= nFam ||
      SectionSize(kd.data(), kd.size(), pos + riSize, nFam) < 0) {
    TRACE(DB, Err, "RowMetaInfo: no meta information for value %d", famIdx);
    return false;
  }
  pos += riSize;
  size_t blob = pos + 4 * nFam;
  for (int i = 0; i < famIdx; i++) blob += DecodeFixed32(kd.data() + pos + 4 * i);
  uint32_t len = DecodeFixed32(kd.data() + pos + 4 * famIdx);
  bool ok = rmi->ParseFromArray(kd.data() + blob, static_cast<int>(len));
  if (!ok) TRACE(DB, Err, "RowMetaInfo: parse failed.");
  RowIndexHeader* rih = rmi->mutable_rih();
  const uint64_t bt = baseTime - rih->baserowtime().time();
  const uint32_t bu = rih->baserowtime().uniq();
  rih->mutable_baserowtime()->set_time(bt);
  RowIndexNodeInfo* root = rih->mutable_rootinfo();
  for (RowTime* t :
       {root->mutable_createtime(), root->mutable_updatetime(), root->mutable_deletetime()}) {
    uint64_t d = t->time();
    uint32_t du = t->uniq();
    t->set_time(bt - d);
    t->set_uniq(bu - du);
  }
  return ok;
}

bool FillSpillMapEntry(const KvMsg& kv, uint32_t index, SpillMapEntry* sme) {
  const uint32_t key = kv.key().intkey();
  if (key == index) {
    if (!sme->ParseFromString(kv.value())) {
      TRACE(DB, Err, "Invalid SpillMapEntry: parse failed");
      return false;
    }
    if (!sme->has_fid()) {
      TRACE(DB, Err, "Invalid SpillMapEntry: no fid");
      return false;
    }
    for (int i = 0; i < sme->families_size(); i++) {
      if (!sme->families(i).has_id()) {
        TRACE(DB, Err, "Invalid SpillMapEntry: no familyId, for %d FamilyEntry", i);
        return false;
      }
    }
    return EntryInRange(*sme);
  }
  if ((key & kExtnBit) == 0 || (key & ~kExtnBit) != index) return false;
  if (!sme->has_fid()) {
    TRACE(DB, Err, "Invalid SpillMapEntry: no fid");
    return false;
  }
  SpillMapEntry extn;
  if (!extn.ParseFromString(kv.value())) {
    TRACE(DB, Err, "Invalid SpillMapEntry: parse failed for extn entry");
    return false;
  }
  if (!extn.has_fid()) {
    TRACE(DB, Err, "Invalid SpillMapEntry: no fid in extn entry");
    return false;
  }
  const FidMsg& a = sme->fid();
  const FidMsg& b = extn.fid();
  if (a.cid() != b.cid() || a.cinum() != b.cinum() || a.uniq() != b.uniq()) {
    TRACE(DB, Err, "Invalid SpillMapEntries: fids mismatch");
    return false;
  }
  if (!extn.has_bloom()) {
    TRACE(DB, Err, "Invalid SpillMapEntry: no bloom in extn entry");
    return false;
  }
  TRACE(DB, Debug, "merging spillMapEntry %d spillFid %u.%u.%u", static_cast<int>(index), a.cid(),
        a.cinum(), a.uniq());
  sme->MergeFrom(extn);
  return true;
}

const SpillMapEntry::FamilyEntry* FindFamilyEntry(const SpillMapEntry& sme, int famId,
                                                  int* lastUsedIndex) {
  const int n = sme.families_size();
  if (n == 0) return nullptr;
  int start = *lastUsedIndex % n;
  if (start < 0) start += n;
  for (int j = 0; j < n; j++) {
    int i = (start + j) % n;
    if (sme.families(i).id() == famId) {
      *lastUsedIndex = i + 1;
      return &sme.families(i);
    }
  }
  return nullptr;
}

void ComputeTimeRangeForSpillEntries(std::span<const SpillMapEntry> spillEntries,
                                     rowfmt::DBTimeRange* trange) {
  *trange = {INT64_MAX, INT64_MIN};
  for (const SpillMapEntry& sme : spillEntries) {
    for (const SpillMapEntry::FamilyEntry& fe : sme.families()) {
      if (!fe.has_timerange()) continue;
      if (fe.timerange().mints() < trange->mints_) trange->mints_ = fe.timerange().mints();
      if (fe.timerange().maxts() > trange->maxts_) trange->maxts_ = fe.timerange().maxts();
    }
  }
}

bool CheckExpired(const ReadConstraint& rc, const SpillMapEntry& sme, const TimeConstraint& tc) {
  bool mayHold = ForEachSharedFamily(
      rc, sme, tc.NumFamilies(),
      [](const TimeConstraint::Info* f, const SpillMapEntry::FamilyEntry& fe) {
        return !fe.has_timerange() || fe.timerange().maxts() >= f->timeRange.mints_;
      },
      [&tc](int i) { return tc.Family(i); });
  return !mayHold;
}

bool CheckOverlapAndUpdateTimeConstraint(const ReadConstraint& rc, const SpillMapEntry& sme,
                                         TimeConstraint* tc) {
  bool result = false;
  ForEachSharedFamily(
      rc, sme, tc->NumFamilies(),
      [&result](TimeConstraint::Info* f, const SpillMapEntry::FamilyEntry& fe) {
        if (fe.has_timerange() && (f->timeRange.maxts_ < fe.timerange().mints() ||
                                   fe.timerange().maxts() < f->timeRange.mints_)) {
          return false;
        }
        f->timeRange.maxts_ = INT64_MAX;
        f->overlaps = true;
        result = true;
        return false;
      },
      [tc](int i) { return tc->Family(i); });
  return result;
}

}  // namespace tyrn::fs
