// What a handler of the stand-in cluster sees of one call, and how it
// answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs::standin {

// A scripted fault of a stream server's message fetch (Fault::FeedStatus,
// Fault::FetchData).
struct FetchFault {
  enum class Data {
    kNone,
    kShort,        // the reply data one byte short of what the responses add up to
    kOversized,    // one byte past it
    kBadSeal,      // a sealed reply's tag broken
    kWrongKey,     // a sealed reply's data sealed under another key than MsgFetchKey
    kUndecodable,  // the rows' documents of the matching partitions overwritten, lengths kept
  };
  // The scans whose start key begins with `feed` (every scan when empty)
  // are answered `status` without rows when it is not 0; kUndecodable
  // spoils their rows.
  std::string feed;
  int32_t status = 0;
  Data data = Data::kNone;
};

struct Request {
  uint32_t program = 0;
  uint32_t procedure = 0;
  uint64_t connection = 0;  // the node's number for the connection, from 1
  int nth = 0;              // the call's number among its procedure's calls on this node, from 1
  RpcHeader header;         // as received, decrypted
  std::string message;      // the plain request message
  std::string data;         // the bulk data after the message
  bool secure = false;
  // On a secure node: the user of the ticket that the peer authenticated with.
  std::optional<CredentialsMsg> ticketCreds;
  // On a secure node: whether that ticket lets its holder act for others.
  bool mayImpersonate = false;
  // Scripted per-row answers of a put or a get (Fault::RowStatus): entry i
  // for the i-th key, the last for every later key; empty when none.
  std::vector<int32_t> rowStatuses;
  // The entries are by row rather than by key (Fault::RowStatusEach).
  bool rowStatusesByRow = false;
  // Scripted count of row statuses (Fault::RowCount); -1 when none.
  int32_t rowStatusCount = -1;
  // Scripted damage of a message fetch; empty when none.
  std::optional<FetchFault> fetchFault;
};

// Answers one call, once; later answers are ignored. Any thread may answer,
// at any time: a call whose handler keeps its responder is held, and calls
// of one connection are then answered out of order. A responder dropped
// without an answer releases the call unanswered.
class Responder {
 public:
  virtual ~Responder() = default;

  void Reply(const google::protobuf::MessageLite& reply, std::string_view data = {});
  virtual void ReplyBytes(std::string_view message, std::string_view data = {}) = 0;
  // A reply message holding only field 1, the status that nearly every
  // reply of the cluster's programs carries there.
  void ReplyStatus(int32_t status);
  // A reply of program 1: reason 2 makes the caller's call fail with 38;
  // reason 3 (authentication failure) makes it drop the binding.
  virtual void Reject(uint32_t reason = kRejectReason) = 0;
  // Closes the connection the call came on instead of answering.
  virtual void CloseConnection() = 0;
  virtual bool answered() const = 0;
  // Tells the request log why the handler refused the call; ignored where
  // nothing logs.
  virtual void Note(std::string_view /*reason*/) {}

  static constexpr uint32_t kRejectReason = 2;
  static constexpr uint32_t kAuthFailedReason = 3;
};

using Handler = std::function<void(const Request&, std::shared_ptr<Responder>)>;

// 0 when the caller may send `creds`: always on a plain cluster; on a
// secure one when they name the ticket's user or the ticket may act for
// others. EPERM otherwise.
int32_t CheckCallerCreds(const Request& req, const CredentialsMsg& creds);

// A reply message of only field 1 = status, encoded as an int32.
std::string StatusMessage(int32_t status);
// Field 1 of a reply message when it is a varint, else 0.
int32_t StatusOf(std::string_view message);

}  // namespace tyrn::fs::standin
