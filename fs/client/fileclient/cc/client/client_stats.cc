#include "fs/client/fileclient/cc/client/client_stats.h"

#include <atomic>
#include <new>

#include "fs/common/stats_shm.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

std::atomic<uint8_t*> block{nullptr};

uint64_t* Word(uint8_t* b, ClientCounter c) {
  return reinterpret_cast<uint64_t*>(b + kClientCountersOffset) + static_cast<int>(c);
}

std::atomic_ref<uint64_t> Counter(uint8_t* b, ClientCounter c) {
  return std::atomic_ref<uint64_t>(*Word(b, c));
}

// The "in progress" counter of the calls counted one by one, or -1.
ClientCounter CallCounter(uint16_t progId, uint16_t procId, bool* found) {
  *found = true;
  constexpr uint16_t kFileProgram = 28;
  constexpr uint16_t kTableProgram = 35;
  constexpr uint16_t kStreamProgram = 37;
  if (progId == kTableProgram) {
    switch (procId) {
      case 1:
        return ClientCounter::putrpcsinprogress;
      case 2:
        return ClientCounter::scanrpcsinprogress;
      case 3:
        return ClientCounter::getrpcsinprogress;
      case 4:
        return ClientCounter::incrrpcsinprogress;
      case 6:
        return ClientCounter::apprpcsinprogress;
      default:
        break;
    }
  } else if (progId == kStreamProgram && procId == 1) {
    return ClientCounter::messagefetchrpcsinprogress;
  } else if (progId == kFileProgram) {
    switch (procId) {
      case 11:
        return ClientCounter::createrpcsinprogress;
      case 13:
        return ClientCounter::unlinkrpcsinprogress;
      case 22:
      case 122:
        return ClientCounter::readrpcsinprogress;
      case 23:
      case 123:
        return ClientCounter::writerpcsinprogress;
      default:
        break;
    }
  }
  *found = false;
  return ClientCounter::kCount;
}

// Its "completed" partner; the message fetch pair is stored the other way
// round.
ClientCounter CompletedOf(ClientCounter inProgress) {
  if (inProgress == ClientCounter::messagefetchrpcsinprogress) {
    return ClientCounter::messagefetchrpcscompleted;
  }
  return static_cast<ClientCounter>(static_cast<int>(inProgress) + 1);
}

}  // namespace

void InitClientStats() {
  if (block.load(std::memory_order_acquire) != nullptr) return;
  int shmid = -1;
  auto* b = static_cast<uint8_t*>(Stats::CreateAnonymousShm(kClientStatsBlockSize, &shmid));
  if (b == nullptr) {
    TRACE(Client, Warn, "Failed to allocate shared memory for saving client statistics");
    // Lives for the process, like the segment would.
    b = new (std::align_val_t{8}) uint8_t[kClientStatsBlockSize]();
  }
  uint8_t* none = nullptr;
  if (!block.compare_exchange_strong(none, b)) {
    // Another start won; this block is not used (segments vanish with the
    // process).
  }
}

uint8_t* clientStats() { return block.load(std::memory_order_acquire); }

void AddClientCounter(ClientCounter c, int64_t delta) {
  uint8_t* b = clientStats();
  if (b == nullptr) return;
  Counter(b, c).fetch_add(static_cast<uint64_t>(delta), std::memory_order_relaxed);
}

uint64_t ClientCounterValue(ClientCounter c) {
  uint8_t* b = clientStats();
  return b == nullptr ? 0 : Counter(b, c).load(std::memory_order_relaxed);
}

uint64_t* ClientCounterWord(ClientCounter c) {
  uint8_t* b = clientStats();
  return b == nullptr ? nullptr : Word(b, c);
}

void ClientStatsRpcStart(uint16_t progId, uint16_t procId) {
  AddClientCounter(ClientCounter::rpcsinprogress, 1);
  bool found = false;
  ClientCounter c = CallCounter(progId, procId, &found);
  if (found) AddClientCounter(c, 1);
}

void ClientStatsRpcEnd(uint16_t progId, uint16_t procId) {
  AddClientCounter(ClientCounter::rpcsinprogress, -1);
  AddClientCounter(ClientCounter::totalrpcscompleted, 1);
  bool found = false;
  ClientCounter c = CallCounter(progId, procId, &found);
  if (!found) return;
  AddClientCounter(c, -1);
  AddClientCounter(CompletedOf(c), 1);
}

}  // namespace tyrn::fs
