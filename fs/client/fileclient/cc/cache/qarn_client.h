// The container-location client of one cache: the cluster's
// container-location servers (at most 50, in the clusters file's order),
// which of them answered last, and the one rule by which every request of
// the cache goes out.
//
// A request goes to the current server. A server that is not the master
// answers 30 and the client moves on to the next; a transport failure or a
// busy answer (3, 119) moves on too, after a back-off. Without hard mount
// the list is tried three times round; with it, without end. The server
// that answered stays current, so the master is found once and kept.
//
// Thread-safe; holds no lock across a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class RpcBinding;

inline constexpr uint16_t kQarnProgram = 2345;
// Answers of the container-location server that the client acts on.
inline constexpr int kStatusNoMaster = 3;
inline constexpr int kStatusNotMaster = 30;
inline constexpr int kStatusRetry = 119;

// Field 1 of a reply message, the status of nearly every reply of the
// program; 0 when it is absent.
int ReplyStatus(const google::protobuf::MessageLite& reply);

class QarnClient {
 public:
  static constexpr int kMaxServers = 50;
  static constexpr int kRounds = 3;

  // Makes the bindings of the servers (address << 32 | port each); the
  // ones past kMaxServers are left out. Before any Send, on one thread.
  void Init(std::span<const uint64_t> addresses, const char* clusterName);
  bool empty() const { return servers_.empty(); }
  int size() const { return static_cast<int>(servers_.size()); }
  RpcBinding* binding(int i) const { return servers_[static_cast<size_t>(i)].binding; }
  uint64_t address(int i) const { return servers_[static_cast<size_t>(i)].address; }
  int current() const { return cur_.load(std::memory_order_relaxed); }

  // Sends one request of program 2345 until a server answers with a status
  // other than 30, 3 and 119, or the tries are used up: three rounds unless
  // `hardMount` and not `bounded`. Every request goes to the current
  // server, which is the master once one has answered, so requests that
  // need the master need nothing more. 0 with `resp` holding the last reply
  // (whose status is the caller's to read), the last transport error, or
  // ECONNRESET (104) when there is no server at all.
  int Send(uint16_t procedure, const google::protobuf::MessageLite& req,
           google::protobuf::MessageLite* resp, bool hardMount, bool bounded = false);

 private:
  struct Qarn {
    uint64_t address = 0;
    RpcBinding* binding = nullptr;
  };
  std::vector<Qarn> servers_;  // fixed after Init
  std::atomic<int> cur_{0};
};

}  // namespace tyrn::fs
