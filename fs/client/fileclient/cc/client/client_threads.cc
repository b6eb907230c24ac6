// The client's own threads: the table layer's put-buffer flusher and the
// ticket monitor. Both sleep on a sleeper that the destructor interrupts,
// so that a closing client does not wait out their sleep.
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/ticket_refresh.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMonitorIntervalMicros = 30 * kMicrosPerSecond;

// One refresh posted to the RPC thread. It outlives the client when the
// client closes first: the completion touches only the shared flag.
struct RefreshItem {
  UpdateAllBindingWA wa;
  std::shared_ptr<std::atomic<bool>> inProgress;
};

int ErrorOf(const std::system_error& e) { return e.code().value(); }

}  // namespace

bool FenClient::SleepUnlessClosing(Sleeper* sleeper, int64_t micros) {
  if (closeInProgress()) return false;
  Clock::Get()->SleepFor(sleeper, micros);
  return !closeInProgress();
}

void FenClient::StartPeriodicFlusher() {
  if (rootVolumeName_.empty() || periodicFlusherStarted_.load()) return;
  {
    MutexLock l(&clientInitMutex());
    if (periodicFlusherStarted_.load()) return;
    try {
      periodicFlusher_ = std::thread(PeriodicFlusherThread, this);
    } catch (const std::system_error& e) {
      int err = ErrorOf(e);
      TRACE(Client, Err, "StartPeriodicFlusher: Flusher start failed %s (%d)", STRERROR(err), err);
      return;
    }
    periodicFlusherStarted_.store(true);
  }
  TRACE(Client, Debug, "StartPeriodicFlusher: Flusher started");
}

ClientExtension* FenClient::InstallExtension(std::unique_ptr<ClientExtension> ext) {
  // Declared first: a refused extension goes after the lock is dropped.
  std::unique_ptr<ClientExtension> refused = std::move(ext);
  MutexLock l(&clientInitMutex());
  return ext_.InstallIfAbsent(&refused);
}

void FenClient::PeriodicFlusherThread(FenClient* client) {
  for (;;) {
    int64_t secs = PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.load(std::memory_order_relaxed);
    if (!client->SleepUnlessClosing(&client->shutdownTimeBasedFlusherCV_, secs * kMicrosPerSecond)) break;
    if (ClientExtension* ext = client->extension()) ext->Flush(client);
  }
  TRACE(Client, Debug, "PeriodicFlusher terminating");
}

void FenClient::StartMonitorThread() {
  if (monitorThreadStarted_.load()) {
    TRACE(Client, Debug, "StartMonitorThread : Monitor thread already started");
    return;
  }
  MutexLock l(&clientInitMutex());
  if (monitorThreadStarted_.load()) return;
  try {
    monitorThread_ = std::thread(ClientMonitorThread, this);
  } catch (const std::system_error& e) {
    int err = ErrorOf(e);
    TRACE(Client, Err, "StartMonitorThread : Monitor thread start failed %s (%d)", STRERROR(err),
          err);
    return;
  }
  monitorThreadStarted_.store(true);
}

void FenClient::ClientMonitorThread(FenClient* client) {
  while (!client->closeInProgress()) {
    if (!client->ticketRefreshInProgress_->load()) {
      if (Security::GetSecurityInstance()->IsTicketFileUpdated()) {
        client->ticketRefreshInProgress_->store(true);
        client->InitTicketRefresh();
      }
      if (client->closeInProgress()) return;
    }
    if (!client->SleepUnlessClosing(&client->monitorSleeper_, kMonitorIntervalMicros)) return;
  }
}

void FenClient::InitTicketRefresh() {
  int err = UpdateCredentials();
  if (err != 0) {
    TRACE(Client, Err, "Failed to read credential from new ticket err %d", err);
    // The next change of the ticket file is tried again.
    ticketRefreshInProgress_->store(false);
    return;
  }
  auto* item = new RefreshItem;
  item->inProgress = ticketRefreshInProgress_;
  item->wa.cb = RefreshTicketCB;
  item->wa.client = item;
  item->wa.iid = g_Dispatch.GetMyInstanceId();
  item->wa.serverId = 0;
  g_Dispatch.ExecuteAt(CpuQ_Rpc, RpcBinding::RefreshTicketOnAllBinding, &item->wa, 0, 0,
                       &item->wa.globalWA);
}

void FenClient::RefreshTicketCB(void* arg, int /*err*/) {
  auto* item = static_cast<RefreshItem*>(static_cast<UpdateAllBindingWA*>(arg)->client);
  item->inProgress->store(false);
  delete item;
}

}  // namespace tyrn::fs
