// A stand-in cluster for the file-client benchmarks, run in a process of its
// own (started once from this program's own executable), so that its
// threads, locks and allocator take nothing from the client being measured.
// It holds:
//   /f       one file
//   /small   a directory of kSmallEntries files
//   /large   a directory of kLargeEntries files
//   /table   a table of one family "f" (id 1), mode 0666, in four tablets,
//            whose puts are answered and not kept
//   /readtable  the same in one tablet, keeping its rows
//   /jsontable  a JSON table of one family "default" (id 1, the whole
//            document), mode 0666, in one tablet, keeping its rows
//   /celltable  a table of one family "f" (id 1), mode 0666, in one tablet,
//            keeping its rows
//   /gets    a table of one family "f" (id 1), mode 0666, holding one row
//            kGetRowKey whose one cell holds kGetValueBytes bytes
//   /bulk    a table of the same layout in bulk-load mode, which imports
//            spills and stores nothing
// The peer ends when this process does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::bench {

inline constexpr int kSmallEntries = 1'000;
inline constexpr int kLargeEntries = 100'000;
inline constexpr const char* kTableSplitKeys[] = {"4", "8", "c"};
inline constexpr const char* kGetRowKey = "row";
inline constexpr size_t kGetValueBytes = 100;

struct StandinPeer {
  // Address << 32 | port of the cluster's location server.
  uint64_t locationServer = 0;
  fs::FidMsg file;
  fs::FidMsg small;
  fs::FidMsg large;
  fs::FidMsg table;
  fs::FidMsg readTable;
  fs::FidMsg jsonTable;
  fs::FidMsg cellTable;
  fs::FidMsg bulk;
};

// Starts the cluster on first use and returns what it holds. Stops the
// program when the cluster cannot start.
const StandinPeer& GetStandinPeer();

// Another such cluster, holding only /table, that sends each put reply
// kSlowPutReplyMillis late.
inline constexpr int64_t kSlowPutReplyMillis = 50;
const StandinPeer& GetSlowPutPeer();

// In a child that the table_put_memory benchmark starts: puts and reports
// its peak memory, and ends; false for any other invocation.
bool MaybeRunTablePutter(int argc, char** argv);

// Runs the cluster in this process when argv asks for it; false otherwise.
bool MaybeServeStandinPeer(int argc, char** argv);

}  // namespace tyrn::bench
