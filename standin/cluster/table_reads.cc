// Gets (procedure 3) and scans (procedure 2) on the stand-in's table
// servers: rows read from the tablet's stored versions, merged under each
// request's row constraint and filter, and sent as reply data, sealed under a
// fresh key on a secure node for a wire-secure table.
//
// A get's data is, for each row answered 0 in order, its families' bytes
// (`offset` says where they start, `values` how they divide); a missing row
// is 0 without values, a key outside the tablet ERANGE, and a row that would
// take the data past the store's get reply limit EFBIG, as is every row
// after it. Scripted row statuses take the place of their rows' answers,
// and a scripted row count answers that many empty rows. A scan's data is,
// for each row, its key and then its families' bytes; rows with nothing
// left after the merge are not sent, and a row read again under the same
// constraint is sent as it was merged before. A scan sends rows up to
// `bufsz` bytes (at least one), and `nextkey` is the key of the first row
// left out, else the tablet's end when the scan's range goes on past it; at
// the end of the range there is none. A tablet scanned twice in a row the
// same way without a filter keeps its rows merged and laid out as replies
// carry them (ScanImage) until they change, so that a scan's reply takes its
// rows' records and bytes as runs of the image, which it holds until the
// reply is framed; the checks and the answers are those of the row walk.
#include <google/protobuf/arena.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/table_filters.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

// A scan's data is reserved up to its buffer size, but no further.
constexpr uint64_t kReserveLimit = 16 << 20;

bool InTablet(const ReadTarget& t, const std::string& key) {
  return key >= t.start && (t.end.empty() || key < t.end);
}

// Seals the reply data under a fresh key, which goes into `key` of the
// reply, when the node and the table ask for it.
template <class Out>
void SealData(const Request& req, const ReadTarget& t, Key* (Out::*key)(), Out* out,
              std::string* data) {
  if (!req.secure || !t.wireSecure || data->empty()) return;
  std::string k = RandomBytes(kKeyLen);
  *data = Seal(k, *data);
  (out->*key)()->set_key(k);
  out->set_encryptedlength(static_cast<uint32_t>(data->size()));
}

template <class Values>
void AppendRow(const ReadRow& row, Values* values, std::string* data) {
  for (const FamilyBytes& f : row) {
    FamilyValueIndex* v = values->Add();
    v->set_id(f.id);
    v->set_length(static_cast<uint32_t>(f.bytes.size()));
    data->append(f.bytes);
  }
}

// One row of a get; its status.
int32_t GetRow(const GetRequest::Row& k, const StoredRows& rows, const ReadTarget& t, bool* full,
               GetResponse::Row* row, std::string* data) {
  if (!InTablet(t, k.key())) return ERANGE;
  if (int32_t err = CheckKey(k.key())) return err;
  if (int32_t err = CheckConstraint(k.constraint(), t)) return err;
  std::unique_ptr<ReadFilter> filter;
  if (int32_t err = MakeReadFilter(k.filter(), t, &filter)) return err;
  ReadRow merged;
  auto it = rows.find(k.key());
  if (it != rows.end()) {
    if (int32_t err = MergeRow(it->second, k.constraint(), t, &merged)) return err;
  }
  if (filter && !merged.empty() && !filter->Passes(k.key(), merged)) merged.clear();
  if (*full || data->size() + SizeOf(merged) > t.replyLimit) {
    *full = true;
    return EFBIG;
  }
  row->set_offset(static_cast<uint32_t>(data->size()));
  AppendRow(merged, row->mutable_values(), data);
  return 0;
}

// The scripted status of the request's i-th row; 0 when none.
int32_t ScriptedRowStatus(const Request& req, int i) {
  const std::vector<int32_t>& script = req.rowStatuses;
  if (script.empty()) return 0;
  return script[std::min(static_cast<size_t>(i), script.size() - 1)];
}

int32_t Get(const TableServer& s, const Request& req, const Caller& c, const GetRequest& in,
            GetResponse* out, std::string* data, ScanImageRun*) {
  if (req.rowStatusCount >= 0) {
    for (int32_t i = 0; i < req.rowStatusCount; i++) out->add_rows()->set_row_status(0);
    return 0;
  }
  ReadTarget t;
  int err =
      s.tables->ReadTablet(c, in.tablet(), in.schemaversion(), &t, [&](const TabletRows& kept) {
        const StoredRows& rows = kept.rows();
        bool full = false;
        for (int i = 0; i < in.keys_size(); i++) {
          GetResponse::Row* row = out->add_rows();
          int32_t status = ScriptedRowStatus(req, i);
          if (status == 0) status = GetRow(in.keys(i), rows, t, &full, row, data);
          row->set_row_status(status);
        }
      });
  if (err) return err;
  if (t.oldSchema) out->set_schemaversionold(true);
  SealData(req, t, &GetResponse::mutable_getkey, out, data);
  return 0;
}

// The rows of a scan from the tablet's image: the same rows, sizes and cut
// as the walk over the stored rows gives when no filter applies. Into
// *out and *data, or, with `run`, as runs of the image.
bool ScanImageRows(const ScanRequest& in, const std::shared_ptr<const ScanImage>& kept,
                   const std::string& stop, ScanResponse* out, std::string* data,
                   ScanImageRun* run) {
  const ScanImage& image = *kept;
  const auto first = std::lower_bound(
      image.rows.begin(), image.rows.end(), in.startkey(),
      [&image](const ScanImage::Row& r, const std::string& k) { return image.Key(r) < k; });
  const uint64_t base = data->size();
  uint64_t taken = 0;
  bool cut = false;
  auto row = first;
  for (; row != image.rows.end() && (stop.empty() || image.Key(*row) < stop); ++row) {
    if (row != first && base + taken + row->size > in.bufsz()) {
      out->set_nextkey(std::string(image.Key(*row)));
      cut = true;
      break;
    }
    taken += row->size;
  }
  if (first == row) return cut;
  if (run != nullptr) {
    const uint64_t indexFrom = first->indexAt;
    const uint64_t indexTo = image.IndexEnd(static_cast<size_t>(row - image.rows.begin()) - 1);
    run->image = kept;
    run->rows = std::string_view(image.index).substr(indexFrom, indexTo - indexFrom);
    run->data = std::string_view(image.bytes).substr(first->at, taken);
    return cut;
  }
  auto* rows = out->mutable_rows();
  rows->Reserve(static_cast<int>(row - first));
  for (auto r = first; r != row; ++r) {
    ScanRow* sr = rows->Add();
    sr->set_keylength(r->keyLength);
    auto* values = sr->mutable_values();
    values->Reserve(static_cast<int>(r->familyCount));
    for (uint32_t i = 0; i < r->familyCount; i++) {
      const ScanImage::Family& f = image.families[r->firstFamily + i];
      FamilyValueIndex* v = values->Add();
      v->set_id(f.id);
      v->set_length(f.length);
    }
  }
  data->append(image.bytes, first->at, taken);
  return cut;
}

}  // namespace

std::shared_ptr<const ScanImage> MakeScanImage(const StoredRows& rows, const RowConstraint& rc,
                                               const std::string& rcKey, const ReadTarget& t) {
  auto image = std::make_shared<ScanImage>();
  image->constraint = rcKey;
  image->schemaVersion = t.schemaVersion;
  // A reply of one row: its serialised form is that row's `rows` entry.
  ScanResponse entry;
  for (const auto& [key, versions] : rows) {
    const ReadRow* merged = nullptr;
    // A row that cannot be merged fails only the scans that reach it.
    if (MergeRowReady(versions, rc, rcKey, t, &merged) != 0) return nullptr;
    if (merged->empty()) continue;
    ScanImage::Row r{image->bytes.size(),
                     image->keys.size(),
                     static_cast<uint32_t>(key.size()),
                     static_cast<uint32_t>(image->families.size()),
                     static_cast<uint32_t>(merged->size()),
                     key.size() + SizeOf(*merged),
                     image->index.size()};
    image->bytes.append(key);
    image->keys.append(key);
    entry.Clear();
    ScanRow* sr = entry.add_rows();
    sr->set_keylength(static_cast<uint32_t>(key.size()));
    for (const FamilyBytes& f : *merged) {
      image->families.push_back({f.id, static_cast<uint32_t>(f.bytes.size())});
      image->bytes.append(f.bytes);
      FamilyValueIndex* v = sr->add_values();
      v->set_id(f.id);
      v->set_length(static_cast<uint32_t>(f.bytes.size()));
    }
    entry.AppendToString(&image->index);
    image->rows.push_back(r);
  }
  return image;
}

int32_t ScanTabletRows(const ScanRequest& in, const StoredRows& rows, const ReadTarget& t,
                       ScanResponse* out, std::string* data, const TabletRows* kept,
                       ScanImageRun* run) {
  if (!InTablet(t, in.startkey())) return ERANGE;
  if (int32_t err = CheckConstraint(in.constraint(), t)) return err;
  std::unique_ptr<ReadFilter> filter;
  if (int32_t err = MakeReadFilter(in.filter(), t, &filter)) return err;
  // The range ends in this tablet, or goes on past its end (empty: none).
  const bool endsHere = !in.endkey().empty() && (t.end.empty() || in.endkey() <= t.end);
  const std::string& stop = endsHere ? in.endkey() : t.end;
  bool cut = false;
  const std::string rcKey = in.constraint().SerializeAsString();
  const std::shared_ptr<const ScanImage> image =
      kept != nullptr && !filter
          ? kept->ImageFor(rcKey, t.schemaVersion,
                           [&] { return MakeScanImage(rows, in.constraint(), rcKey, t); })
          : nullptr;
  if (image == nullptr || run == nullptr) {
    data->reserve(std::min<uint64_t>(in.bufsz(), kReserveLimit));
  }
  if (image != nullptr) {
    cut = ScanImageRows(in, image, stop, out, data, run);
  } else {
    uint64_t read = 0;
    for (auto it = rows.lower_bound(in.startkey());
         it != rows.end() && (stop.empty() || it->first < stop); ++it, ++read) {
      if (filter && filter->Exhausted()) break;
      const ReadRow* merged = nullptr;
      if (int32_t err = MergeRowReady(it->second, in.constraint(), rcKey, t, &merged)) return err;
      if (merged->empty()) continue;
      const uint64_t size = it->first.size() + SizeOf(*merged);
      if (out->rows_size() > 0 && data->size() + size > in.bufsz()) {
        out->set_nextkey(it->first);
        cut = true;
        break;
      }
      if (filter && !filter->Passes(it->first, *merged)) continue;
      ScanRow* row = out->add_rows();
      row->set_keylength(static_cast<uint32_t>(it->first.size()));
      data->append(it->first);
      AppendRow(*merged, row->mutable_values(), data);
    }
    if (kept != nullptr && !filter) kept->NoteDirectRows(read);
  }
  if (!cut && !endsHere && !t.end.empty()) out->set_nextkey(t.end);
  if (filter) *out->mutable_filter() = filter->State();
  return 0;
}

namespace {

int32_t Scan(const TableServer& s, const Request& req, const Caller& c, const ScanRequest& in,
             ScanResponse* out, std::string* data, ScanImageRun* run) {
  if (int32_t err = CheckKey(in.startkey())) return err;
  if (int32_t err = CheckKey(in.endkey())) return err;
  ReadTarget t;
  int32_t status = 0;
  int err =
      s.tables->ReadTablet(c, in.tablet(), in.schemaversion(), &t, [&](const TabletRows& rows) {
        // Sealed data is a copy of its own.
        const bool seals = req.secure && t.wireSecure;
        status = ScanTabletRows(in, rows.rows(), t, out, data, &rows, seals ? nullptr : run);
      });
  if (err) return err;
  if (status) return status;
  if (t.oldSchema) out->set_schemaversionold(true);
  SealData(req, t, &ScanResponse::mutable_scankey, out, data);
  return 0;
}

template <class In, class Out>
using ReadOp = int32_t (*)(const TableServer&, const Request&, const Caller&, const In&, Out*,
                           std::string* data, ScanImageRun* run);

template <class In, class Out>
void ServeRead(Node& node, uint32_t procedure, const TableServer& s, ReadOp<In, Out> op) {
  node.Handle(
      kTableProgram, procedure, [s, op](const Request& req, std::shared_ptr<Responder> responder) {
        In in;
        if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
        // Rows add many small records to the reply, and the data buffer is
        // this thread's, reused: a read costs the server one copy of its rows,
        // and a scan read from an image none but the frame's.
        google::protobuf::Arena arena;
        Out& out = *google::protobuf::Arena::CreateMessage<Out>(&arena);
        thread_local std::string data;
        data.clear();
        Caller caller;
        int32_t status =
            in.has_tablet() ? TableRouteStatus(s, in.tablet().cid(), Access::kRead) : EINVAL;
        if (!status) status = Identify(req, in.has_creds(), in.creds(), &caller);
        ScanImageRun run;
        if (!status) status = op(s, req, caller, in, &out, &data, &run);
        if (status) {
          out.Clear();
          data.clear();
          run = {};
          if (status == EACCES) out.mutable_accessresp()->set_action(AccessResponse::READ);
        }
        out.set_status(status);
        if (run.image == nullptr) return responder->Reply(out, data);
        // The rows' entries follow the rest of the message: a parser joins a
        // repeated field's entries wherever they lie.
        std::string message;
        SerializeMessage(out, &message);
        message.append(run.rows);
        responder->ReplyBytes(message, run.data);
      });
}

}  // namespace

void ServeTableReads(Node& node, const TableServer& s) {
  ServeRead<GetRequest, GetResponse>(node, GetProc, s, Get);
  ServeRead<ScanRequest, ScanResponse>(node, ScanProc, s, Scan);
}

}  // namespace tyrn::fs::standin
