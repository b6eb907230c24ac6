// The level-control segment: a small System V shared-memory segment through
// which an outside tool reads and changes the module levels of a running
// process. The tool fills setLevel, then sets isPut and modifyDebug; the
// flusher applies the requests within one round, copies the levels in force
// to traceLevel and clears modifyDebug last. Setting modifyDebug alone asks
// only for the copy. Both sides access the fields atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {

struct debuglevel_t {
  static constexpr int kAllModules = Module::Total;  // setLevel element for every module
  static constexpr int32_t kNoRequest = -1;
  static constexpr int32_t kDefaultLevel = TraceLevel::Total;  // the module's default
  static constexpr size_t kSegmentSize = 1234;

  bool modifyDebug;
  bool isPut;
  int32_t setLevel[Module::Total + 1];
  int32_t traceLevel[Module::Total];
};
static_assert(offsetof(debuglevel_t, setLevel) == 4);
static_assert(offsetof(debuglevel_t, traceLevel) == 320);
static_assert(sizeof(debuglevel_t) == 632);

}  // namespace tyrn::fs
