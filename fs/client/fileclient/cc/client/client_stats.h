// The client statistics block: 2864 bytes laid out as the platform's
// statistics record, in a private System V segment when one can be made,
// else in process memory. The file client owns its client part, 30
// unsigned 64-bit counters from byte 2416, which monitoring tools read.
// Every change is one atomic add or subtract; any thread may count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

inline constexpr size_t kClientStatsBlockSize = 2864;
inline constexpr size_t kClientCountersOffset = 2416;

// The client counters, in the block's order.
enum class ClientCounter : int {
  rpcsinprogress,
  totalrpcscompleted,
  getrpcsinprogress,
  getrpcscompleted,
  getnumrows,
  putrpcsinprogress,
  putrpcscompleted,
  putnumrows,
  scanrpcsinprogress,
  scanrpcscompleted,
  scannumrows,
  incrrpcsinprogress,
  incrrpcscompleted,
  incrnumrows,
  apprpcsinprogress,
  apprpcscompleted,
  appnumrows,
  thrpoolsize,
  highprithrpoolsize,
  writequeuesize,
  writerpcsinprogress,
  writerpcscompleted,
  readrpcsinprogress,
  readrpcscompleted,
  createrpcsinprogress,
  createrpcscompleted,
  unlinkrpcsinprogress,
  unlinkrpcscompleted,
  messagefetchrpcscompleted,
  messagefetchrpcsinprogress,
  kCount,
};

// Makes the block once (the process start); later calls do nothing. Falls
// back to process memory, with a WARN trace, when no segment can be made.
void InitClientStats();
// The block, or null before InitClientStats.
uint8_t* clientStats();

// Adds `delta` to a counter; nothing before the block exists.
void AddClientCounter(ClientCounter c, int64_t delta);
// A counter's value (0 before the block exists).
uint64_t ClientCounterValue(ClientCounter c);
// The word of a counter, for a layer below that counts with atomic adds of
// its own (the write queue's size); null before the block exists.
uint64_t* ClientCounterWord(ClientCounter c);

// Around every RpcThr::SendRequest of the file, table and stream clients.
void ClientStatsRpcStart(uint16_t progId, uint16_t procId);
void ClientStatsRpcEnd(uint16_t progId, uint16_t procId);

}  // namespace tyrn::fs
