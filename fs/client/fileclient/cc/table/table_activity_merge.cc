#include "fs/client/fileclient/cc/table/table_activity_merge.h"

#include <algorithm>

#include "fs/proto/table_admin.pb.h"

namespace tyrn::fs {

namespace {

TableReplicaStatus* FindReplica(TableActivity* report, uint32_t replicaIdx) {
  for (TableReplicaStatus& a : *report->mutable_replicas()) {
    if (a.replicaidx() == replicaIdx) return &a;
  }
  return nullptr;
}

bool HasErrorCode(const TableReplicaStatus& a, ErrorCode code) {
  for (const ExtendedError& e : a.eerrors()) {
    if (e.ecode() == code) return true;
  }
  return false;
}

void MergeReplica(const TableReplicaStatus& s, TableReplicaStatus* a) {
  // 0 is "nothing pending": it never wins the earliest time.
  uint32_t minTs = a->minpendingts();
  if (minTs == 0 || (s.minpendingts() != 0 && s.minpendingts() < minTs)) minTs = s.minpendingts();
  a->set_minpendingts(minTs);
  a->set_maxpendingts(std::max(a->maxpendingts(), s.maxpendingts()));
  a->set_bucketspending(a->bucketspending() + s.bucketspending());
  a->set_asyncbuckets(a->asyncbuckets() + s.asyncbuckets());
  a->set_bytespending(a->bytespending() + s.bytespending());
  a->set_putspending(a->putspending() + s.putspending());
  for (const ExtendedError& e : s.eerrors()) {
    if (!HasErrorCode(*a, e.ecode())) *a->add_eerrors() = e;
  }
}

}  // namespace

void MergeTableActivityReports(const TableActivity& curReport, TableActivity* aggrReport) {
  for (const TableReplicaStatus& s : curReport.replicas()) {
    TableReplicaStatus* a = FindReplica(aggrReport, s.replicaidx());
    if (a == nullptr) {
      *aggrReport->add_replicas() = s;
    } else {
      MergeReplica(s, a);
    }
  }
}

}  // namespace tyrn::fs
