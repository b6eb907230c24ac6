// Bulk-load imports on the stand-in's table store: spill files read and
// checked, placed against their tablet (and partition), and taken in as
// sorted runs of the tablet's rows. An imported file is the tablet's from
// then on: its nameless file goes.
#include <cerrno>

#include "fs/common/clock.h"
#include "fs/proto/table_import.pb.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

bool Below(const std::string& key, const std::string& bound) {
  return bound.empty() || key < bound;
}

// The exclusive end of the partition that holds `key`: the first partition
// start key above it, none at an empty one, else the tablet's end.
std::string PartitionBound(const std::vector<std::string>& starts, const std::string& end,
                           const std::string& key) {
  for (const std::string& p : starts) {
    if (p.empty()) return std::string();
    if (p > key) return p;
  }
  return end;
}

}  // namespace

int TableStore::PlaceSpill(const std::string& start, const std::string& end,
                           const std::string& bound, const std::string& first,
                           const std::string& last, std::string* split) {
  if (first < start || !Below(first, end)) return ERANGE;
  if (!Below(last, bound)) {
    *split = bound;
    return EBADFD;
  }
  return 0;
}

int TableStore::ReadImportedSpill(const Caller& c, const Table& t, TabletIt it, const FidMsg& file,
                                  FileSubType subtype, const SpillExpect& expect,
                                  SpillContents* out, std::string* why) {
  if (file.cid() != it->second.fid.cid()) return EBADFD;
  AttrMsg attr;
  if (files_->Getattr(file, &attr) != 0) {
    *why = "spill file not found";
    return EINVAL;
  }
  if (attr.type() != FTRegular || files_->Subtype(file) != subtype) {
    *why = "spill file of another type";
    return EINVAL;
  }
  if (attr.uid() != c.uid) {
    *why = "spill file owned by uid " + std::to_string(attr.uid());
    return EINVAL;
  }
  const std::string bytes = files_->blocks().ReadPlain(file, attr.chunksize(), 0, attr.size());
  if (bytes.size() != attr.size()) {
    *why = "spill file does not read back";
    return EINVAL;
  }
  SpillExpect e = expect;
  e.readCells = !t.attr.json();
  e.keepRows = keepRows_;
  if (!ReadSpillFile(bytes, e, out, why)) return EINVAL;
  return 0;
}

void TableStore::AddImportedRun(Tablet& tablet, std::vector<SpillRow>* rows) {
  const int64_t now = Clock::Get()->WallMicros() / kMicrosPerMilli;
  StoredRows& stored = tablet.rows.Change();
  auto hint = stored.end();
  for (SpillRow& r : *rows) {
    StoredVersion v;
    v.seq = nextPutSeq_++;
    v.entryMillis = now;
    v.families = std::move(r.families);
    auto at = stored.try_emplace(hint, std::move(r.key));
    at->second.push_back(std::move(v));
    hint = std::next(at);
  }
}

int TableStore::ImportSegments(const Caller& c, const ImportSegmentRequest& in,
                               ImportSegmentResponse* out, std::string* why) {
  return OnTablet(c, in.tablet(), Need::kChange, [&](Table& t, TabletIt it) {
    if (!t.attr.bulkload()) return EOPNOTSUPP;
    const std::string& start = it->first;
    const std::string& end = it->second.end;
    std::vector<std::vector<SpillRow>> runs;
    for (const ImportSegment& seg : in.segments()) {
      ImportSegmentStatus* st = out->add_segments();
      std::string split;
      int status = PlaceSpill(start, end, end, seg.startkey(), seg.endkey(), &split);
      SpillContents spill;
      if (status == 0) {
        SpillExpect e;
        e.requested = &seg.smentry();
        e.startKey = seg.startkey();
        e.endKey = seg.endkey();
        std::string failed;
        status = ReadImportedSpill(c, t, it, seg.smentry().fid(), FSTRegSpill, e, &spill, &failed);
        if (status == EINVAL && why->empty()) *why = failed;
      }
      st->set_status(status);
      if (status == EBADFD && !split.empty()) st->set_splitkey(split);
      if (status == 0) {
        runs.push_back(std::move(spill.rows));
        files_->DropNameless(seg.smentry().fid());
      }
    }
    if (keepRows_) {
      for (std::vector<SpillRow>& run : runs) AddImportedRun(it->second, &run);
    }
    return 0;
  });
}

int TableStore::ImportBucket(const Caller& c, const ImportBucketRequest& in,
                             ImportBucketResponse* out, std::string* why) {
  return OnTablet(c, in.tablet(), Need::kChange, [&](Table& t, TabletIt it) {
    const std::string& start = it->first;
    const std::string& end = it->second.end;
    const std::string bound = PartitionBound(it->second.partitionKeys, end, in.startkey());
    std::string split;
    int status = PlaceSpill(start, end, bound, in.startkey(), in.endkey(), &split);
    if (status == EBADFD) out->set_splitkey(split);
    if (status != 0) return status;
    SpillExpect e;
    e.sortedBucket = true;
    e.bucketFid = in.bucketfid();
    e.startKey = in.startkey();
    e.endKey = in.endkey();
    SpillContents spill;
    status = ReadImportedSpill(c, t, it, in.bucketfid(), FSTRegSortedBucket, e, &spill, why);
    if (status != 0) return status;
    files_->DropNameless(in.bucketfid());
    if (keepRows_) AddImportedRun(it->second, &spill.rows);
    return 0;
  });
}

}  // namespace tyrn::fs::standin
