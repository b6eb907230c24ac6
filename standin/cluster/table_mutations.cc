// Single-row mutations on the stand-in's table servers: increment (4),
// check-and-put (5), append (6), update-and-get of puts (8) and of JSON
// records (9). Each reads the row's versions and adds its own in one step
// (TableStore::MutateRow), answered as a table server answers:
//   - 116 for a tablet that is gone, 34 for a key outside the tablet, 95 for
//     a table in bulk-load mode, 13 with `accessresp` for a caller without
//     write permission, `schemaversionold` when the request's version is
//     below the table's;
//   - 22 for what does not add up: a checksum, a payload length, family
//     lengths, a condition's length, a cell count, a sealed length or a
//     seal that does not open.
// Check-and-put compares the newest cell of (family, qualifier) with
// `value` (no value: the cell must be absent). Append and increment name
// their cells in the constraint's qualifiers, in order; a counter is 8
// bytes, big-endian (another length: that cell's status 22). Update-and-get
// of puts tests `checkfornonexist` over the check constraint's columns, or
// the condition filter on them, and reports `condition_status` 1 when it
// held; of JSON records it tests the condition on the documents and reports
// 0 when it held. A record replaces its family's document, or with
// `ismutation` is merged into it; an empty record (the family-delete value)
// deletes the family. Update-and-get data on a wire-secure table of a
// secure node come sealed under the request's key.
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/row_col_time.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/table_filters.h"
#include "standin/cluster/table_row_merge.h"
#include "standin/cluster/table_row_payload.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr size_t kCounterBytes = 8;

// ---- Cells ----

void AppendTo(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

// One family of a new version: each column with one value at the entry
// time, columns in order.
int32_t FamilyOf(int32_t id, const std::map<std::string, std::string>& values, StoredFamily* out) {
  out->id = id;
  rowfmt::RowColEncoder enc;
  enc.Init(AppendTo, &out->bytes, 0, false, false, false, nullptr);
  for (const auto& [q, v] : values) {
    if (enc.PutColumn(q.data(), q.size()) != 0 ||
        enc.PutValue(rowfmt::kRowColDefaultVersion, true) != 0 ||
        enc.PutBinary(v.data(), v.size()) != 0) {
      return EINVAL;
    }
  }
  std::string why;
  return ReadCells(out->bytes, out, &why) ? 0 : EIO;
}

// The cells a constraint names, in order.
struct CellName {
  int32_t family;
  std::string qualifier;
};

std::vector<CellName> CellsNamed(const RowConstraint& rc) {
  std::vector<CellName> out;
  for (const Qualifier& q : rc.qualifiers()) {
    for (const std::string& name : q.qualifiers()) out.push_back({q.family(), name});
  }
  return out;
}

bool HasFamily(const ReadTarget& t, int32_t id) {
  return std::any_of(t.families.begin(), t.families.end(),
                     [id](const ColumnFamilyAttr& f) { return f.schfamily().id() == id; });
}

// The newest value of a cell, if any.
std::optional<std::string> Newest(const MergedRow& row, int32_t family, const std::string& q) {
  auto f = row.cells.find(family);
  if (f == row.cells.end()) return std::nullopt;
  auto c = f->second.find(q);
  if (c == f->second.end() || c->second.empty()) return std::nullopt;
  return c->second.front().value;
}

// A version holding the given values, family by family.
int32_t VersionOf(const std::map<int32_t, std::map<std::string, std::string>>& values,
                  StoredVersion* v) {
  for (const auto& [id, cells] : values) {
    StoredFamily f;
    if (int32_t err = FamilyOf(id, cells, &f)) return err;
    v->families.push_back(std::move(f));
  }
  return 0;
}

StoredVersion VersionOf(const PutRowIn& row) {
  StoredVersion v;
  v.rowDelete = row.isDelete;
  v.rowDeleteTs = row.timestamp.value_or(kDefaultVersion);
  v.families = row.families;
  return v;
}

// ---- Serving ----

template <class In, class Out>
using MutationOp = int32_t (*)(const TableServer&, const Request&, const Caller&, const In&, Out*);

template <class In, class Out>
void ServeMutation(Node& node, uint32_t procedure, const TableServer& s,
                   AccessResponse::Action action, MutationOp<In, Out> op) {
  node.Handle(kTableProgram, procedure,
              [s, action, op](const Request& req, std::shared_ptr<Responder> responder) {
                In in;
                if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
                Out out;
                Caller caller;
                int32_t status = in.has_tablet()
                                     ? TableRouteStatus(s, in.tablet().cid(), Access::kChange)
                                     : EINVAL;
                if (!status) status = Identify(req, in.has_creds(), in.creds(), &caller);
                if (!status) status = op(s, req, caller, in, &out);
                if (status) {
                  const bool old = out.schemaversionold();
                  out.Clear();
                  if (old) out.set_schemaversionold(true);
                  if (status == EACCES) out.mutable_accessresp()->set_action(action);
                }
                out.set_status(status);
                responder->Reply(out);
              });
}

// ---- Check-and-put (5) ----

int32_t ReadCheckAndPut(const CheckAndPutRequest& in, bool json, PutRowIn* row) {
  if (in.key().empty() || CheckKey(in.key())) return EINVAL;
  const std::string& data = in.putdata();
  std::string payload = in.key() + data;
  if (RowChecksum(payload) != in.putcrc()) return EINVAL;
  row->key = in.key();
  row->isDelete = in.putisdelete();
  if (row->isDelete) return data.empty() && in.putfamilies_size() == 0 ? 0 : EINVAL;
  uint64_t at = 0;
  for (const FamilyValueIndex& f : in.putfamilies()) {
    if (f.length() > data.size() - at) return EINVAL;
    StoredFamily family;
    family.id = f.id();
    family.bytes = data.substr(at, f.length());
    at += f.length();
    std::string why;
    if (!json && !ReadCells(family.bytes, &family, &why)) return EINVAL;
    row->families.push_back(std::move(family));
  }
  return at == data.size() && !row->families.empty() ? 0 : EINVAL;
}

int32_t CheckAndPut(const TableServer& s, const Request&, const Caller& c,
                    const CheckAndPutRequest& in, CheckAndPutResponse* out) {
  PutTarget pt;
  if (int32_t err = s.tables->PutTargetOf(in.tablet(), &pt)) return err;
  PutRowIn row;
  if (int32_t err = ReadCheckAndPut(in, pt.json, &row)) return err;
  ReadTarget t;
  bool executed = false;
  int32_t err = s.tables->MutateRow(
      &c, in.tablet(), in.schemaversion(), in.key(), &t,
      [&](const std::vector<StoredVersion>& versions, int64_t, std::vector<StoredVersion>* add) {
        for (const StoredFamily& f : row.families) {
          if (!HasFamily(t, f.id)) return EINVAL;
        }
        const MergedRow merged = MergeVersions(versions, t.json);
        std::optional<std::string> cell = Newest(merged, in.family(), in.qualifier());
        executed = in.has_value() ? cell && *cell == in.value() : !cell;
        if (executed) add->push_back(VersionOf(row));
        return 0;
      });
  if (t.oldSchema) out->set_schemaversionold(true);
  if (err) return err;
  out->set_executedput(executed);
  return 0;
}

// ---- Append (6) and increment (4) ----

int32_t Append(const TableServer& s, const Request&, const Caller& c, const AppendRequest& in,
               AppendResponse* out) {
  if (in.key().empty() || CheckKey(in.key())) return EINVAL;
  const std::vector<CellName> cells = CellsNamed(in.constraint());
  if (cells.empty() || cells.size() != static_cast<size_t>(in.values_size())) return EINVAL;
  ReadTarget t;
  std::vector<std::string> fresh;
  int32_t err = s.tables->MutateRow(
      &c, in.tablet(), in.schemaversion(), in.key(), &t,
      [&](const std::vector<StoredVersion>& versions, int64_t, std::vector<StoredVersion>* add) {
        if (t.json) return EINVAL;
        const MergedRow merged = MergeVersions(versions, false);
        std::map<int32_t, std::map<std::string, std::string>> values;
        for (size_t i = 0; i < cells.size(); i++) {
          if (!HasFamily(t, cells[i].family)) return EINVAL;
          std::string v =
              Newest(merged, cells[i].family, cells[i].qualifier).value_or(std::string());
          v += in.values(static_cast<int>(i));
          values[cells[i].family][cells[i].qualifier] = v;
          fresh.push_back(std::move(v));
        }
        StoredVersion version;
        if (int32_t e = VersionOf(values, &version)) return e;
        add->push_back(std::move(version));
        return 0;
      });
  if (t.oldSchema) out->set_schemaversionold(true);
  if (err) return err;
  if (in.needresults()) {
    for (std::string& v : fresh) out->add_newvalues(std::move(v));
  }
  return 0;
}

std::string CounterBytes(int64_t v) {
  std::string b(kCounterBytes, '\0');
  for (size_t i = 0; i < kCounterBytes; i++) {
    b[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * (kCounterBytes - 1 - i)));
  }
  return b;
}

int64_t CounterOf(const std::string& b) {
  uint64_t v = 0;
  for (char ch : b) v = (v << 8) | static_cast<uint8_t>(ch);
  return static_cast<int64_t>(v);
}

int32_t Increment(const TableServer& s, const Request&, const Caller& c, const IncrementRequest& in,
                  IncrementResponse* out) {
  if (in.key().empty() || CheckKey(in.key())) return EINVAL;
  const std::vector<CellName> cells = CellsNamed(in.constraint());
  if (cells.empty() || cells.size() != static_cast<size_t>(in.amount_size())) return EINVAL;
  ReadTarget t;
  int32_t err = s.tables->MutateRow(
      &c, in.tablet(), in.schemaversion(), in.key(), &t,
      [&](const std::vector<StoredVersion>& versions, int64_t now,
          std::vector<StoredVersion>* add) {
        if (t.json) return EINVAL;
        const MergedRow merged = MergeVersions(versions, false);
        std::map<int32_t, std::map<std::string, std::string>> values;
        for (size_t i = 0; i < cells.size(); i++) {
          if (!HasFamily(t, cells[i].family)) return EINVAL;
          IncrementResponse::Cell* cell = out->add_cells();
          std::optional<std::string> old = Newest(merged, cells[i].family, cells[i].qualifier);
          if (old && old->size() != kCounterBytes) {
            cell->set_status(EINVAL);
            continue;
          }
          // Wraps as the counter's 64 bits do.
          const int64_t v =
              static_cast<int64_t>(static_cast<uint64_t>(old ? CounterOf(*old) : 0) +
                                   static_cast<uint64_t>(in.amount(static_cast<int>(i))));
          cell->set_status(0);
          cell->set_newvalue(v);
          values[cells[i].family][cells[i].qualifier] = CounterBytes(v);
        }
        out->set_timestamp(now);
        if (values.empty()) return 0;
        StoredVersion version;
        if (int32_t e = VersionOf(values, &version)) return e;
        add->push_back(std::move(version));
        return 0;
      });
  if (t.oldSchema) out->set_schemaversionold(true);
  if (err) out->clear_cells();
  return err;
}

// ---- Update-and-get (8, 9) ----

// The request's data in the clear; nothing for data sealed where they must
// not be, plain where they must be sealed, or a seal that does not open.
std::optional<std::string> PlainData(const Request& req, const UpdateAndGetRequest& in,
                                     bool wireSecure) {
  const bool carriesSeal = in.has_encryptedlength() || in.has_putencryptkey();
  if (!(req.secure && wireSecure)) {
    if (carriesSeal) return std::nullopt;
    return req.data;
  }
  if (!carriesSeal || in.putencryptkey().key().size() != kKeyLen ||
      in.encryptedlength() != req.data.size()) {
    return std::nullopt;
  }
  return Open(in.putencryptkey().key(), req.data);
}

// The condition that ends a row's data: a filter envelope, or none.
int32_t ConditionOf(std::string_view bytes, const ReadTarget& t, std::unique_ptr<ReadFilter>* out) {
  out->reset();
  if (bytes.empty()) return 0;
  FilterMsg msg;
  if (!msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return EINVAL;
  return MakeReadFilter(msg, t, out);
}

// The row as the condition sees it: under `rc` (every family, one version
// when it names none).
int32_t ConditionRow(const std::vector<StoredVersion>& versions, const RowConstraint* rc,
                     const ReadTarget& t, ReadRow* out) {
  RowConstraint c = rc ? *rc : RowConstraint();
  if (c.maxversions() < 1) c.set_maxversions(1);
  if (int32_t err = CheckConstraint(c, t)) return err;
  return MergeRow(versions, c, t, out);
}

// One row of procedure 8: its mutations' payloads, then its condition.
struct PutsRow {
  std::vector<PutRowIn> puts;
  std::string condition;
};

int32_t ReadPutsRow(const UpdateAndGetRequest::RowWithCondition& r, std::string_view data,
                    bool json, uint64_t* at, PutsRow* out) {
  for (const CompressedRow& crow : r.mutations()) {
    if (crow.payloadlength() > data.size() - *at) return EINVAL;
    PutRowIn row;
    std::string why;
    if (!ReadPutRow(crow, data.substr(*at, crow.payloadlength()), json, true, &row, &why))
      return EINVAL;
    *at += crow.payloadlength();
    if (!out->puts.empty() && row.key != out->puts.front().key) return EINVAL;
    out->puts.push_back(std::move(row));
  }
  if (r.filtermsglength() > data.size() - *at) return EINVAL;
  out->condition = data.substr(*at, r.filtermsglength());
  *at += r.filtermsglength();
  return out->puts.empty() ? EINVAL : 0;
}

int32_t UpdatePutsRow(const TableServer& s, const Caller& c, const UpdateAndGetRequest& in,
                      const UpdateAndGetRequest::RowWithCondition& r, const PutsRow& row,
                      UpdateAndGetResponse* out) {
  ReadTarget t;
  bool held = false;
  int32_t err = s.tables->MutateRow(
      &c, in.tablet(), in.schemaversion(), row.puts.front().key, &t,
      [&](const std::vector<StoredVersion>& versions, int64_t, std::vector<StoredVersion>* add) {
        for (const PutRowIn& p : row.puts) {
          for (const StoredFamily& f : p.families) {
            if (!HasFamily(t, f.id)) return EINVAL;
          }
        }
        std::unique_ptr<ReadFilter> filter;
        if (int32_t e = ConditionOf(row.condition, t, &filter)) return e;
        ReadRow seen;
        if (int32_t e = ConditionRow(
                versions, r.has_checkconstraint() ? &r.checkconstraint() : nullptr, t, &seen)) {
          return e;
        }
        held = r.checkfornonexist() ? seen.empty()
                                    : !filter || filter->Passes(row.puts.front().key, seen);
        if (!held) return 0;
        for (const PutRowIn& p : row.puts) add->push_back(VersionOf(p));
        return 0;
      });
  if (t.oldSchema) out->set_schemaversionold(true);
  if (err) return err;
  UpdateAndGetResponse::Row* answer = out->add_rows();
  answer->set_condition_status(held ? 1 : 0);
  answer->set_update_status(0);
  return 0;
}

int32_t UpdateAndGet(const TableServer& s, const Request& req, const Caller& c,
                     const UpdateAndGetRequest& in, UpdateAndGetResponse* out) {
  PutTarget pt;
  if (int32_t err = s.tables->PutTargetOf(in.tablet(), &pt)) return err;
  std::optional<std::string> data = PlainData(req, in, pt.wireSecure);
  if (!data || in.rows_size() == 0) return EINVAL;
  uint64_t at = 0;
  std::vector<PutsRow> rows(static_cast<size_t>(in.rows_size()));
  for (int i = 0; i < in.rows_size(); i++) {
    if (int32_t err = ReadPutsRow(in.rows(i), *data, pt.json, &at, &rows[static_cast<size_t>(i)])) {
      return err;
    }
  }
  if (at != data->size()) return EINVAL;
  for (int i = 0; i < in.rows_size(); i++) {
    if (int32_t err = UpdatePutsRow(s, c, in, in.rows(i), rows[static_cast<size_t>(i)], out)) {
      return err;
    }
  }
  return 0;
}

// One row of procedure 9: the key, the records of its families, the
// condition; one checksum over all of it.
struct RecordsRow {
  std::string key;
  bool isDelete = false;
  std::vector<FamilyBytes> records;
  std::string condition;
};

int32_t ReadRecordsRow(const UpdateAndGetRequest::RowWithCondition& r, std::string_view data,
                       RecordsRow* out) {
  if (r.mutations_size() != 1) return EINVAL;
  const CompressedRow& crow = r.mutations(0);
  if (crow.payloadlength() != data.size() || RowChecksum(data) != crow.crc()) return EINVAL;
  uint64_t need = uint64_t{crow.compressedkeylength()} + r.filtermsglength();
  for (const FamilyValueIndex& f : crow.families()) need += f.length();
  if (need != data.size()) return EINVAL;
  out->key = data.substr(0, crow.compressedkeylength());
  if (out->key.empty() || CheckKey(out->key)) return EINVAL;
  out->isDelete = crow.isdelete();
  if (out->isDelete && crow.families_size() != 0) return EINVAL;
  uint64_t at = crow.compressedkeylength();
  for (const FamilyValueIndex& f : crow.families()) {
    out->records.push_back({f.id(), std::string(data.substr(at, f.length()))});
    at += f.length();
  }
  out->condition = data.substr(at);
  return 0;
}

void KeepDocument(void* arg, rowfmt::Document* merged) {
  *static_cast<rowfmt::Document**>(arg) = merged;
}

// `record` merged into the family's newest document `old`.
int32_t MergeRecord(const std::string& old, const std::string& record, std::string* out) {
  if (old.empty()) {
    *out = record;
    return 0;
  }
  Arena arena;
  rowfmt::RowColReducer r;
  r.Init(1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, false, false, 0, false, false, false, false,
         false);
  const char* bufs[] = {old.data(), record.data()};
  const size_t lens[] = {old.size(), record.size()};
  rowfmt::Document* merged = nullptr;
  if (r.ReduceJson(&arena, 2, bufs, lens, nullptr, KeepDocument, &merged) != 0 || !merged) {
    return EINVAL;
  }
  out->clear();
  rowfmt::ByteWriter w(AppendTo, out);
  return merged->RowColSerialize(&w, false, nullptr) == 0 ? 0 : EINVAL;
}

// The family's newest document since the last whole-row delete.
std::string NewestDocument(const std::vector<StoredVersion>& versions, int32_t id) {
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    for (const StoredFamily& f : v->families) {
      if (f.id == id) return f.bytes;
    }
    if (v->rowDelete) break;
  }
  return {};
}

int32_t NewRecordsVersion(const std::vector<StoredVersion>& versions, const RecordsRow& row,
                          bool isMutation, StoredVersion* v) {
  v->rowDelete = row.isDelete;
  v->rowDeleteTs = kDefaultVersion;
  const std::string_view familyDelete(rowfmt::jsondeleteCFBuf,
                                      static_cast<size_t>(rowfmt::jsondeleteCFBufSize));
  for (const FamilyBytes& rec : row.records) {
    StoredFamily f;
    f.id = rec.id;
    // A family delete leaves the family without a document.
    if (rec.bytes != familyDelete) {
      if (!isMutation) {
        f.bytes = rec.bytes;
      } else if (int32_t err = MergeRecord(NewestDocument(versions, rec.id), rec.bytes, &f.bytes)) {
        return err;
      }
    }
    v->families.push_back(std::move(f));
  }
  return 0;
}

int32_t JsonUpdateAndGet(const TableServer& s, const Request& req, const Caller& c,
                         const UpdateAndGetRequest& in, UpdateAndGetResponse* out) {
  PutTarget pt;
  if (int32_t err = s.tables->PutTargetOf(in.tablet(), &pt)) return err;
  if (!pt.json) return EINVAL;
  std::optional<std::string> data = PlainData(req, in, pt.wireSecure);
  if (!data || in.rows_size() != 1) return EINVAL;
  const UpdateAndGetRequest::RowWithCondition& r = in.rows(0);
  RecordsRow row;
  if (int32_t err = ReadRecordsRow(r, *data, &row)) return err;
  ReadTarget t;
  bool held = false;
  int32_t err = s.tables->MutateRow(
      &c, in.tablet(), in.schemaversion(), row.key, &t,
      [&](const std::vector<StoredVersion>& versions, int64_t, std::vector<StoredVersion>* add) {
        for (const FamilyBytes& f : row.records) {
          if (!HasFamily(t, f.id)) return EINVAL;
        }
        std::unique_ptr<ReadFilter> filter;
        if (int32_t e = ConditionOf(row.condition, t, &filter)) return e;
        ReadRow seen;
        RowConstraint all;
        all.set_readallcfs(true);
        if (int32_t e = ConditionRow(versions, r.has_readconstraint() ? &r.readconstraint() : &all,
                                     t, &seen)) {
          return e;
        }
        held = !filter || filter->Passes(row.key, seen);
        if (!held) return 0;
        StoredVersion v;
        if (int32_t e = NewRecordsVersion(versions, row, r.ismutation(), &v)) return e;
        add->push_back(std::move(v));
        return 0;
      });
  if (t.oldSchema) out->set_schemaversionold(true);
  if (err) return err;
  UpdateAndGetResponse::Row* answer = out->add_rows();
  answer->set_condition_status(held ? 0 : 1);
  answer->set_update_status(0);
  return 0;
}

}  // namespace

void ServeTableMutations(Node& node, const TableServer& s) {
  ServeMutation<IncrementRequest, IncrementResponse>(node, IncrementProc, s, AccessResponse::WRITE,
                                                     Increment);
  ServeMutation<CheckAndPutRequest, CheckAndPutResponse>(node, CheckAndPutProc, s,
                                                         AccessResponse::WRITE, CheckAndPut);
  ServeMutation<AppendRequest, AppendResponse>(node, AppendProc, s, AccessResponse::APPEND, Append);
  ServeMutation<UpdateAndGetRequest, UpdateAndGetResponse>(node, UpdateAndGetProc, s,
                                                           AccessResponse::WRITE, UpdateAndGet);
  ServeMutation<UpdateAndGetRequest, UpdateAndGetResponse>(node, JsonUpdateAndGetProc, s,
                                                           AccessResponse::WRITE, JsonUpdateAndGet);
}

}  // namespace tyrn::fs::standin
