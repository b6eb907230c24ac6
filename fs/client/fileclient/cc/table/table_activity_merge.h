// Merging the replication reports of a table's containers into one.
#pragma once

namespace tyrn::fs {

class TableActivity;

// Merges the replicas of `curReport` into `aggrReport`, matched by
// replicaidx: the earliest pending time that is set, the latest one, and
// the sums of the pending counts; a replica the aggregate lacks is appended
// whole; an extended error joins a replica's list unless one with its code
// is there already. Nothing else of `aggrReport` changes.
void MergeTableActivityReports(const TableActivity& curReport, TableActivity* aggrReport);

}  // namespace tyrn::fs
