#include "standin/cluster/location_server.h"

#include <cerrno>
#include <memory>

#include "fs/proto/proto_io.h"
#include "fs/proto/qarn.pb.h"

namespace tyrn::fs::standin {

namespace {

template <class In, class Out>
void Serve(Node& node, uint32_t procedure, int index, LocationState* state) {
  node.Handle(kLocationProgram, procedure,
              [index, state](const Request& req, std::shared_ptr<Responder> responder) {
                if (state->masterLocationServer() != index) {
                  responder->ReplyStatus(kNotMasterStatus);
                  return;
                }
                In in;
                if (!ParseMessage(&in, req.message)) {
                  responder->ReplyStatus(EINVAL);
                  return;
                }
                Out out;
                state->Answer(req, in, &out);
                responder->Reply(out);
              });
}

}  // namespace

void ServeLocations(Node& node, int index, LocationState* state) {
  using namespace qarn;  // NOLINT(google-build-using-namespace): the program's own names
  Serve<ContainerLookupRequest, ContainerLookupResponse>(node, ContainerLookupProc, index, state);
  Serve<ContainerRootLookupRequest, ContainerRootLookupResponse>(node, ContainerRootLookupProc,
                                                                 index, state);
  Serve<ContainerOnFileServerFailRequest, ContainerOnFileServerFailResponse>(
      node, ContainerOnFileServerFailProc, index, state);
  Serve<VolumeLookupRequest, VolumeLookupResponse>(node, VolumeLookupProc, index, state);
  Serve<VolumePropertiesLookupRequest, VolumePropertiesLookupResponse>(
      node, VolumePropertiesLookupProc, index, state);
  Serve<VolumeContainersMapRequest, VolumeContainersMapResponse>(node, VolumeContainersMapProc,
                                                                 index, state);
  Serve<SnapshotRemoveRequest, SnapshotRemoveResponse>(node, SnapshotRemoveProc, index, state);
  Serve<ClusterInfoRequest, ClusterInfoResponse>(node, ClusterInfoProc, index, state);
  Serve<ServerKeyRequest, ServerKeyResponse>(node, ServerKeyProc, index, state);
  Serve<ServerTicketRequest, ServerTicketResponse>(node, ServerTicketProc, index, state);
  Serve<ResolveUserRequest, ResolveUserResponse>(node, ResolveUserProc, index, state);
  Serve<UpdateTaskStatusRequest, UpdateTaskStatusResponse>(node, UpdateTaskStatusProc, index,
                                                           state);
}

}  // namespace tyrn::fs::standin
