// Calls to the administration program of the engine under test, over
// loopback, and a request message made of arbitrary bytes.
#pragma once

#include <google/protobuf/message_lite.h>

#include <string>
#include <utility>

#include "fs/proto/rpcadminserver.pb.h"
#include "fs/rpc/rpc_admin_server.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {

// A request whose serialised form is exactly the given bytes, to send what
// no generated message would.
class RawBytes final : public google::protobuf::MessageLite {
 public:
  explicit RawBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string GetTypeName() const override { return "tyrn.fs.testing.RawBytes"; }
  MessageLite* New(google::protobuf::Arena* /*arena*/) const override {
    return new RawBytes(bytes_);
  }
  void Clear() override { bytes_.clear(); }
  bool IsInitialized() const override { return true; }
  void CheckTypeAndMergeFrom(const MessageLite& other) override {
    bytes_ += static_cast<const RawBytes&>(other).bytes_;
  }
  size_t ByteSizeLong() const override { return bytes_.size(); }
  int GetCachedSize() const override { return static_cast<int>(bytes_.size()); }
  const char* _InternalParse(const char* ptr,
                             google::protobuf::internal::ParseContext* /*ctx*/) override {
    return ptr;
  }
  uint8_t* _InternalSerialize(uint8_t* target,
                              google::protobuf::io::EpsCopyOutputStream* stream) const override {
    return stream->WriteRaw(bytes_.data(), static_cast<int>(bytes_.size()), target);
  }

 private:
  std::string bytes_;
};

// One call of procedure proc of the administration program; the call's
// status (0 when a reply came).
inline int AdminCall(uint16_t proc, const google::protobuf::MessageLite& req,
                     google::protobuf::MessageLite* resp) {
  return RpcThr::SendRequest(Engine::Get().Self(), RpcAdminServer::ProgramId, proc, &req, 0,
                             nullptr, resp, 0, nullptr);
}

}  // namespace tyrn::fs::testing
