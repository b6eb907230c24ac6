// Answers a client's container-location calls with fuzzer bytes: container
// lookups (for reads and for the master), a volume's root lookup, a
// failure report, the batch lookup, a volume's containers, a volume's
// properties and the volume that holds a fid. The replies reach
// cid_cache.cc's parsing of location records and cid_servers.cc's parsing
// of their server lists; what they cached is then used (bindings, host
// names and addresses of the container). A call whose every reply failed
// must fail; afterwards the same call, answered by the servers, must work.
//
// Operation byte, mod 8: which call.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/proto/qarn.pb.h"
#include "fuzz/standin_fuzz.h"
#include "standin/cluster/location_server.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

enum Op {
  kLookup,
  kLookupMaster,
  kVolumeRoot,
  kNodeFailure,
  kVolumeOfFid,
  kBatchLookup,
  kVolumeContainers,
  kMountPoint,
};

// The calls' names, which are also their seeds' names.
const char* const kNames[] = {"container_lookup",   "container_lookup_master",
                              "volume_root_lookup", "node_failure_report",
                              "volume_of_fid",      "batch_lookup",
                              "volume_containers",  "volume_properties"};

standin::Cluster* cluster = nullptr;
FenClient* client = nullptr;
uint32_t cid = 0;
uint64_t volumeId = 0;
const char* const kVolume = "fuzzvol";

uint32_t ProcedureOf(Op op) {
  switch (op) {
    case kLookup:
    case kLookupMaster:
    case kBatchLookup:
      return qarn::ContainerLookupProc;
    case kVolumeRoot:
      return qarn::ContainerRootLookupProc;
    case kNodeFailure:
      return qarn::ContainerOnFileServerFailProc;
    case kVolumeOfFid:
      return qarn::VolumeLookupProc;
    case kVolumeContainers:
      return qarn::VolumeContainersMapProc;
    case kMountPoint:
      return qarn::VolumePropertiesLookupProc;
  }
  return 0;
}

// Uses what the cache holds of the container now.
void UseEntry(CidCache& cache) {
  std::vector<char*> hosts;
  std::vector<uint16_t> ports;
  const char* master = nullptr;
  uint16_t masterPort = 0;
  cache.GetHostsPortsForCid(cid, &hosts, &ports, &master, &masterPort);
  for (char* h : hosts) free(h);
  std::vector<uint64_t> addresses;
  cache.GetIpPortsForCid(cid, &addresses);
  cache.ValidNumFileServers(cid);
  cache.IsSnapOrMirror(cid);
  int n = 0;
  int err = 0;
  cache.GetAllBindings(cid, false, &n, &err);
}

// Makes the call (or, with `prepare`, readies the cache for it); returns
// its error, 0 when it worked.
int Run(Op op, bool prepare) {
  CidCache& cache = client->cidCache();
  int serverId = -1;
  int err = 0;
  switch (op) {
    case kLookup:
    case kLookupMaster:
      if (prepare) {
        cache.RemoveEntryForCid(cid);
      } else if (cache.GetBinding(cid, op == kLookupMaster, &serverId, &err) == nullptr) {
        err = err != 0 ? err : ENOENT;
      }
      break;
    case kVolumeRoot: {
      if (prepare) {
        cache.RemoveVolume(kVolume);
        break;
      }
      uint32_t root = 0;
      err = cache.GetCidForVolume(kVolume, 0, &root, nullptr, false, false);
      break;
    }
    case kNodeFailure: {
      // The failure is reported for a binding that the cache handed out.
      static RpcBinding* b = nullptr;
      static int id = -1;
      if (prepare) {
        b = cache.GetBinding(cid, true, &id, &err);
      } else if (b != nullptr) {
        err = cache.ReportNodeFailure(cid, b, id);
      }
      break;
    }
    case kVolumeOfFid: {
      if (prepare) break;
      FidMsg fid = cluster->RootFid();
      uint64_t capacity = 0;
      uint64_t used = 0;
      err = cache.GetDiskStatusForFid(&fid, &capacity, &used);
      break;
    }
    case kBatchLookup: {
      if (prepare) break;
      const uint32_t cids[2] = {cid, cid + 1};
      qarn::ContainerLookupResponse resp;
      err = cache.getContainerInfo(cids, 2, &resp);
      break;
    }
    case kVolumeContainers: {
      if (prepare) break;
      qarn::VolumeContainersMapResponse resp;
      err = cache.ListVolumeContainers(cid, 0, &resp);
      break;
    }
    case kMountPoint: {
      if (prepare) break;
      FidMsg fid;
      bool isRoot = false;
      err = cache.GetVolumeMountPoint(volumeId, &fid, &isRoot);
      break;
    }
  }
  if (!prepare) UseEntry(cache);
  return err;
}

void WriteSeeds() {
  for (int op = 0; op < 8; op++) {
    Run(static_cast<Op>(op), true);
    fuzz::RecordSeed(*cluster, {{standin::kLocationProgram, ProcedureOf(static_cast<Op>(op))}},
                     static_cast<uint8_t>(op), kNames[op],
                     [op] { Run(static_cast<Op>(op), false); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::StartProcess();
  standin::ClusterOptions o;
  o.name = "fuzzcid";
  o.subnet = 16;
  o.locationServers = 2;
  cluster = fuzz::StartCluster(o);
  client = fuzz::NewClient(*cluster);
  standin::VolumeSetup v;
  v.name = kVolume;
  v.replicas = {2, 1, 0};
  v.mountPath = "/fuzzvol";
  auto vol = cluster->locations().CreateVolume(v);
  if (!vol) std::abort();
  cid = vol->rootCid;
  volumeId = vol->id;
  return fuzz::Ready(WriteSeeds, 8);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  fuzz::InputScope scope(*cluster);
  const auto op = static_cast<Op>(in->op % 8);
  Run(op, true);
  int err = 0;
  const fuzz::Answered a =
      fuzz::WithAnswer(*cluster, *in, {{standin::kLocationProgram, ProcedureOf(op)}},
                       [op, &err] { err = Run(op, false); });
  // A report of a live server is answered "alive" (11): a status that is
  // no failure.
  if (op != kNodeFailure) fuzz::CheckFailed(kNames[op], a, err != 0);
  Run(op, true);
  err = Run(op, false);
  fuzz::CheckPlain(kNames[op], err == 0 || (op == kNodeFailure && err == EAGAIN));
  return 0;
}
