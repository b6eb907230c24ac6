// A served program: the server side of one RPC program number, exported on
// an RpcServer. Requests reach it on its queue through RequestArrived, or,
// when it has a dispatch function, directly on the RPC thread. It answers
// through the reply operations of the binding the call came on.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class RpcBinding;
class RpcCallContext;

using RpcProgramDispatchFunc = void (*)(RpcBinding* binding, RpcCallContext* ctx);

class RpcProgram {
 public:
  static constexpr uint32_t ReservedProgramId = 1;

  RpcProgram(uint32_t programId, int cpuQ, RpcProgramDispatchFunc dispatch = nullptr)
      : programId_(programId), cpuQ_(cpuQ), dispatchFunc_(dispatch) {}
  virtual ~RpcProgram() = default;
  RpcProgram(const RpcProgram&) = delete;
  RpcProgram& operator=(const RpcProgram&) = delete;

  // A new request, on the program's queue. The program owns ctx until it
  // replies, rejects or releases it. The base version rejects the call.
  virtual void RequestArrived(RpcBinding* binding, RpcCallContext* ctx, uint16_t procedure,
                              uint32_t requestLen, const uint8_t* request);
  // The same with a leading caller argument (a thread's Java environment).
  virtual void RequestArrived(void* arg, RpcBinding* binding, RpcCallContext* ctx,
                              uint16_t procedure, uint32_t requestLen, const uint8_t* request);
  // The queue of a procedure; by default the program's own.
  virtual int CpuQ(uint16_t /*procedure*/) { return cpuQ_; }

  uint32_t programId_;
  int cpuQ_;
  RpcProgram* next_ = nullptr;
  RpcProgramDispatchFunc dispatchFunc_;
};

}  // namespace tyrn::fs
