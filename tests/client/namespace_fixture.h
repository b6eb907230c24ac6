// A started cluster with one client, and the namespace controls that walk
// and listing tests share.
#pragma once

#include <functional>
#include <string>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/fs_namespace.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

class NamespaceTest : public ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  standin::FileNamespace& files() { return cluster_->files(); }
  FidMsg Must(const std::optional<FidMsg>& f);
  FidMsg Dir(const std::string& path) { return Must(files().MakeDir(path)); }
  FidMsg File(const std::string& path) { return Must(files().MakeFile(path)); }
  FidMsg Symlink(const std::string& path, const std::string& target);
  FidMsg VolLink(const std::string& path, const std::string& volume);
  // Every node answers calls nth.. of the procedure of program 28 so.
  void OnAllNodes(uint32_t procedure, standin::Fault fault, int nth = 0, int times = 1);
  // Every node answers the procedure with `answer`, which fills the reply.
  template <class Req, class Resp>
  void AnswerAll(uint32_t procedure, std::function<void(const Req&, Resp*)> answer) {
    OnAllNodes(procedure, standin::Fault::Answer([answer](const standin::Request& r,
                                                          std::shared_ptr<standin::Responder> out) {
                 Req in;
                 in.ParseFromString(r.message);
                 Resp resp;
                 answer(in, &resp);
                 out->Reply(resp);
               }));
  }
  // Every node lists directories as the namespace does, and hands each
  // request to `seen` first, with the namespace not locked.
  void ListThrough(std::function<void(const ReaddirRequest&)> seen);
  // The location servers refuse every volume lookup from now on.
  void FailVolumeLookups();
  int Lookup(const std::string& path, bool resolveLast, FidMsg* fid,
             FenClntFileAttr* fattr = nullptr, char** trail = nullptr);

  ClientPtr client_;
  // Set before SetUp: the cluster is secure and the client holds a ticket.
  bool secure_ = false;
};

bool SameFid(const FidMsg& a, const FidMsg& b);

}  // namespace tyrn::fs::testing
