// Bulk-load imports on the stand-in's table store: spill files read and
// checked, placed against their tablet (and partition), and taken in as
// sorted runs of the tablet's rows. An imported file is the tablet's from
// then on: its nameless file goes.
#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include "fs/common/clock.h"
#include "fs/proto/table_import.pb.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;
// Threads that read the spills of one request.
constexpr size_t kImportReaders = 4;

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

int TableStore::PrepareSpillRead(const Caller& c, const Table& t, TabletIt it, const FidMsg& file,
                                 FileSubType subtype, const SpillExpect& expect, SpillRead* read) {
  if (file.cid() != it->second.fid.cid()) return EBADFD;
  read->file = file;
  read->subtype = subtype;
  read->uid = c.uid;
  read->expect = expect;
  read->expect.readCells = !t.attr.json();
  read->expect.keepRows = keepRows_;
  return 0;
}

int TableStore::ReadSpill(FileNamespace* files, const SpillRead& read, SpillContents* out,
                          std::string* why) {
  AttrMsg attr;
  if (files->Getattr(read.file, &attr) != 0) {
    *why = "spill file not found";
    return EINVAL;
  }
  if (attr.type() != FTRegular || files->Subtype(read.file) != read.subtype) {
    *why = "spill file of another type";
    return EINVAL;
  }
  if (attr.uid() != read.uid) {
    *why = "spill file owned by uid " + std::to_string(attr.uid());
    return EINVAL;
  }
  const std::string bytes = files->blocks().ReadPlain(read.file, attr.chunksize(), 0, attr.size());
  if (bytes.size() != attr.size()) {
    *why = "spill file does not read back";
    return EINVAL;
  }
  if (!ReadSpillFile(bytes, read.expect, out, why)) return EINVAL;
  return 0;
}

void TableStore::ReadSpills(FileNamespace* files, const SpillRead* reads, size_t n,
                            SpillContents* outs, int* statuses, std::string* whys) {
  auto readEvery = [&](size_t first, size_t step) {
    for (size_t i = first; i < n; i += step) {
      statuses[i] = ReadSpill(files, reads[i], &outs[i], &whys[i]);
    }
  };
  const size_t threads = std::min(n, kImportReaders);
  std::vector<std::thread> helpers;
  size_t started = 1;
  for (; started < threads; ++started) {
    try {
      helpers.emplace_back(readEvery, started, threads);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Spills of helpers that could not start are read here.
  for (size_t k = 0; k < threads; ++k) {
    if (k == 0 || k >= started) readEvery(k, threads);
  }
  for (std::thread& h : helpers) h.join();
}

int TableStore::ReadImportedSpill(const Caller& c, const Table& t, TabletIt it, const FidMsg& file,
                                  FileSubType subtype, const SpillExpect& expect,
                                  SpillContents* out, std::string* why) {
  SpillRead read;
  if (int err = PrepareSpillRead(c, t, it, file, subtype, expect, &read)) return err;
  return ReadSpill(files_, read, out, why);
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
    // Placed in order, read side by side, then answered in order: a file
    // named again after it was taken in is gone by then, as it would be
    // read one after the other.
    const int n = in.segments_size();
    std::vector<int> statuses(n, 0);
    std::vector<std::string> splits(n);
    std::vector<SpillRead> reads;
    std::vector<int> readOf(n, -1);
    for (int i = 0; i < n; ++i) {
      const ImportSegment& seg = in.segments(i);
      statuses[i] = PlaceSpill(start, end, end, seg.startkey(), seg.endkey(), &splits[i]);
      if (statuses[i] != 0) continue;
      SpillExpect e;
      e.requested = &seg.smentry();
      e.startKey = seg.startkey();
      e.endKey = seg.endkey();
      SpillRead read;
      statuses[i] = PrepareSpillRead(c, t, it, seg.smentry().fid(), FSTRegSpill, e, &read);
      if (statuses[i] != 0) continue;
      readOf[i] = static_cast<int>(reads.size());
      reads.push_back(std::move(read));
    }
    std::vector<SpillContents> spills(reads.size());
    std::vector<int> readStatuses(reads.size(), 0);
    std::vector<std::string> failed(reads.size());
    ReadSpills(files_, reads.data(), reads.size(), spills.data(), readStatuses.data(),
               failed.data());
    std::vector<std::vector<SpillRow>> runs;
    std::set<FidKey> taken;
    for (int i = 0; i < n; ++i) {
      const ImportSegment& seg = in.segments(i);
      ImportSegmentStatus* st = out->add_segments();
      int status = statuses[i];
      if (readOf[i] >= 0) {
        const size_t r = static_cast<size_t>(readOf[i]);
        status = readStatuses[r];
        std::string why1 = std::move(failed[r]);
        if (taken.count(KeyOf(seg.smentry().fid())) != 0) {
          status = EINVAL;
          why1 = "spill file not found";
        }
        if (status == EINVAL && why->empty()) *why = why1;
        if (status == 0) {
          runs.push_back(std::move(spills[r].rows));
          files_->DropNameless(seg.smentry().fid());
          taken.insert(KeyOf(seg.smentry().fid()));
        }
      }
      st->set_status(status);
      if (status == EBADFD && !splits[i].empty()) st->set_splitkey(splits[i]);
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
