// Puts on the stand-in's table servers (procedure 1): the checks a table
// server makes of a put request's rows, its sealed data on a wire-secure
// table, the scripted row answers, and the log of each put.
//
// The request's data is the rows' payloads one after the other. A JSON
// table's family bytes must be one document each.
#include <google/protobuf/arena.h>

#include <cerrno>
#include <cstring>

#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/seal.h"
#include "standin/cluster/stream_server.h"
#include "standin/cluster/table_row_payload.h"
#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

struct PutCall {
  const Request& req;
  const PutRequest& in;
  PutResponse* out;
  PutRecord record;
};

void Refuse(std::vector<PutRowIn>* rows, int32_t status) {
  for (PutRowIn& r : *rows) r.status = status;
}

void Note(PutRecord* record, const std::string& why) {
  if (record->reason.empty()) record->reason = why;
}

// The request's data in the clear (the request's own, or opened into
// `*opened`), or null with every row refused.
const std::string* PlainData(const PutCall& call, bool sealed, PutRecord* record,
                             std::string* opened) {
  const PutRequest& in = call.in;
  const bool carriesSeal = in.has_encryptedlength() || in.has_putkey();
  if (!sealed) {
    if (carriesSeal) {
      Note(record, "sealed data on a table without wire security");
      return nullptr;
    }
    return &call.req.data;
  }
  if (!carriesSeal) {
    Note(record, "plain data on a wire-secure table");
    return nullptr;
  }
  if (in.putkey().key().size() != kKeyLen) {
    Note(record, "put key of " + std::to_string(in.putkey().key().size()) + " bytes");
    return nullptr;
  }
  if (in.encryptedlength() != call.req.data.size()) {
    Note(record, "encrypted length " + std::to_string(in.encryptedlength()) + " but " +
                     std::to_string(call.req.data.size()) + " bytes of data");
    return nullptr;
  }
  std::optional<std::string> plain = Open(in.putkey().key(), call.req.data);
  if (!plain) {
    Note(record, "sealed data does not open");
    return nullptr;
  }
  *opened = std::move(*plain);
  return opened;
}

// Splits the data into the rows; a row that does not read is EINVAL.
void ReadRows(const PutRequest& in, const std::string& data, const PutTarget& target,
              std::vector<PutRowIn>* rows, PutRecord* record) {
  uint64_t total = 0;
  for (const CompressedRow& c : in.compressedrows()) total += c.payloadlength();
  if (total != data.size()) {
    Note(record, "payloads of " + std::to_string(total) + " bytes but " +
                     std::to_string(data.size()) + " bytes of data");
    Refuse(rows, EINVAL);
    return;
  }
  uint64_t at = 0;
  for (int i = 0; i < in.compressedrows_size(); i++) {
    const CompressedRow& crow = in.compressedrows(i);
    std::string why;
    PutRowIn& row = (*rows)[static_cast<size_t>(i)];
    std::string_view payload = std::string_view(data).substr(at, crow.payloadlength());
    at += crow.payloadlength();
    if (!ReadPutRow(crow, payload, target.json, target.keepRows, &row, &why)) {
      row.status = EINVAL;
      Note(record, "row " + std::to_string(i) + ": " + why);
    }
  }
}

// The scripted answers, entry i for the i-th key, for the rows that passed
// the checks: a script never hides a refused row.
void ApplyScript(const std::vector<int32_t>& script, bool byRow, const PutRequest& in,
                 const std::string& data, std::vector<PutRowIn>* rows) {
  if (script.empty()) return;
  size_t group = 0;
  uint64_t at = 0;
  std::string_view previous;
  for (int i = 0; i < in.compressedrows_size(); i++) {
    const CompressedRow& crow = in.compressedrows(i);
    std::string_view key;
    if (at <= data.size()) {
      key = std::string_view(data).substr(
          at, std::min(crow.compressedkeylength(), crow.payloadlength()));
    }
    at += crow.payloadlength();
    if (i > 0 && (byRow || key != previous)) group++;
    previous = key;
    int32_t status = script[std::min(group, script.size() - 1)];
    PutRowIn& row = (*rows)[static_cast<size_t>(i)];
    if (status != 0 && row.status == 0) row.status = status;
  }
}

int32_t Put(const TableServer& s, PutCall& call) {
  const PutRequest& in = call.in;
  PutRecord& record = call.record;
  record.tablet = in.tablet();
  record.rows = static_cast<size_t>(in.compressedrows_size());
  if (call.req.rowStatusCount >= 0) {
    for (int32_t i = 0; i < call.req.rowStatusCount; i++) call.out->add_row_status(0);
    Note(&record, "scripted row-status count");
    return 0;
  }
  PutTarget target;
  if (int err = s.tables->PutTargetOf(in.tablet(), &target)) return err;

  std::vector<PutRowIn> rows(record.rows);
  Caller caller;
  const bool hasCreds =
      in.has_creds() && in.creds().has_uid() && Identify(call.req, true, in.creds(), &caller) == 0;
  record.hasCreds = hasCreds;
  record.uid = hasCreds ? caller.uid : 0;
  const bool sealed = call.req.secure && target.wireSecure;
  record.encrypted = sealed;
  std::string opened;
  const std::string* data = PlainData(call, sealed, &record, &opened);
  if (data == nullptr) {
    Refuse(&rows, EINVAL);
  } else {
    ReadRows(in, *data, target, &rows, &record);
    ApplyScript(call.req.rowStatuses, call.req.rowStatusesByRow, in, *data, &rows);
  }

  bool oldSchema = false;
  std::string why;
  std::optional<TableAttr> attr = s.tables->Attr(target.table);
  const bool stream = attr && attr->isvardeltable();
  StreamOffsets& offsets = s.tables->streamOffsets();
  // A stream's rows are numbered and stored in one step.
  if (stream) offsets.mu.Lock();
  StreamNumbers numbers;
  bool topicMetaOld = false;
  if (stream) NumberStreamRows(s.tables, &offsets, target.table, &rows, &numbers, &topicMetaOld);
  int err = s.tables->Put(hasCreds ? &caller : nullptr, in.tablet(), in.schemaversion(), &rows,
                          &oldSchema, &why);
  std::vector<std::string> filled;
  if (stream) {
    if (!err) CommitStreamRows(&offsets, rows, numbers, call.out);
    offsets.mu.Unlock();
    if (topicMetaOld) call.out->set_topicmetaold(true);
    for (size_t i = 0; !err && i < rows.size(); i++) {
      if (rows[i].status == 0 && numbers.seqs[i] != 0) filled.push_back(numbers.prefixes[i]);
    }
  }
  // After the rows are stored: a fetch that found the partition empty has
  // reported it idle by now.
  if (!filled.empty() && s.streams != nullptr) s.streams->fetches.NoteRows(filled);
  if (err) return err;
  if (!why.empty()) Note(&record, why);
  if (oldSchema) call.out->set_schemaversionold(true);
  for (const PutRowIn& r : rows) {
    call.out->add_row_status(r.status);
    if (r.status == EACCES) call.out->mutable_accessresp()->set_action(AccessResponse::WRITE);
  }
  return 0;
}

}  // namespace

void ServeTablePuts(Node& node, const TableServer& s) {
  node.Handle(
      kTableProgram, PutProc, [s](const Request& req, std::shared_ptr<Responder> responder) {
        // A request carries a record per row: parsed onto an arena, they
        // go at once.
        google::protobuf::Arena arena;
        auto& in = *google::protobuf::Arena::CreateMessage<PutRequest>(&arena);
        if (!ParseMessage(&in, req.message)) return responder->ReplyStatus(EINVAL);
        auto& out = *google::protobuf::Arena::CreateMessage<PutResponse>(&arena);
        PutCall call{req, in, &out, {}};
        int32_t status =
            in.has_tablet() ? TableRouteStatus(s, in.tablet().cid(), Access::kChange) : EINVAL;
        if (!status) status = Put(s, call);
        out.set_status(status);
        if (status) out.clear_row_status();
        call.record.status = status;
        call.record.rowStatus.assign(out.row_status().begin(), out.row_status().end());
        s.tables->LogPut(std::move(call.record));
        responder->Reply(out);
      });
}

}  // namespace tyrn::fs::standin
