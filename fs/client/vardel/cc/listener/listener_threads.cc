// The consumer's four background threads: the metadata refresher, the
// unknown-topic refresher, the heartbeat pass of a group member and the
// auto-committer. Each ends when the consumer closes; Close wakes them.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "fs/client/vardel/cc/listener/heartbeat.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

// Threads that may run Java callbacks attach to the Java machine that
// loaded the library; one that cannot attach cannot do its work.
JNIEnv* AttachOrExit(const char* what) {
  if (!jni::JvmLoaded()) return nullptr;
  int err = 0;
  JNIEnv* env = jni::AttachAsDaemon(&err);
  if (env == nullptr) {
    fprintf(stderr, "streams consumer: %s thread cannot attach to the JVM, err %d\n", what, err);
    exit(1);
  }
  return env;
}

// Starts `body` into *t; false, traced, when the thread cannot be made.
template <class Fn>
bool StartThread(std::thread* t, Fn body, const char* failure) {
  try {
    *t = std::thread(body);
    return true;
  } catch (const std::system_error& e) {
    TRACE(StreamsListener, Err, failure, static_cast<long long>(e.code().value()));
    return false;
  }
}

}  // namespace

void ListenerImpl::StartThreads() {
  if (config().autoCommitEnabled_) {
    (void)StartThread(
        &autoCommitter_, [this] { AutoCommitThread(this); },
        "Could not start auto committer thread, err:%lld");
  }
  (void)StartThread(
      &refreshMeta_, [this] { RefreshThread(this); },
      "Could not start metadata refresher thread, err:%lld");
  if (!config().groupId_.empty()) {
    (void)StartThread(
        &heartbeater_, [this] { HeartbeatThread(this); },
        "Could not start heartbeat thread, err:%lld");
  }
  (void)StartThread(
      &unknownTopicRefresher_, [this] { UnknownTopicThread(this); },
      "Could not start unknownTopicRefresher, err:%lld");
}

WaitResult ListenerImpl::ConditionalWaitMSLockHeld(uint64_t ms, WaitList* cv) {
  return cv->Wait(&listenerMtx_, static_cast<int64_t>(ms) * 1000);
}

void ListenerImpl::ConditionalWaitMS(uint64_t ms, WaitList* cv) {
  MutexLock l(&listenerMtx_);
  if (!closed_) (void)ConditionalWaitMSLockHeld(ms, cv);
}

void ListenerImpl::RefreshThread(ListenerImpl* self) {
  const uint64_t period = static_cast<uint64_t>(self->config().metadataMaxAgeMillis_);
  JNIEnv* env = AttachOrExit("metadata refresher");
  for (;;) {
    {
      MutexLock s(&self->subscriptionMtx_);
      MutexLock l(&self->listenerMtx_);
      if (self->closed_) return;
      TRACE(StreamsListener, Debug, "Calling DISCOVER_ALL on all streams");
      self->RefreshTopicSubscriptions(env, DISCOVER_ALL, nullptr);
    }
    self->ConditionalWaitMS(period, &self->genericCV_);
  }
}

void ListenerImpl::HeartbeatThread(ListenerImpl* self) {
  for (;;) {
    {
      MutexLock l(&self->listenerMtx_);
      if (self->closed_) return;
    }
    self->Heartbeat();
    self->ConditionalWaitMS(1000, &self->genericCV_);
  }
}

void ListenerImpl::Heartbeat() {
  MutexLock l(&listenerMtx_);
  if (closed_) return;
  for (ServerIdToHBWorkItem::Iterator it(&perServerHBWorkItemMap_); it.IsValid(); it.Next()) {
    it.Value()->EnqueuHeartbeat();
  }
}

void ListenerImpl::UnknownTopicThread(ListenerImpl* self) {
  const uint64_t period = static_cast<uint64_t>(self->config().unknownTopicsScanInterval_);
  JNIEnv* env = AttachOrExit("unknown-topic refresher");
  for (;;) {
    {
      MutexLock l(&self->listenerMtx_);
      if (self->closed_) return;
    }
    self->ConditionalWaitMS(period, &self->genericCV_);
    self->ScanUnknownTopics(env);
  }
}

void ListenerImpl::AutoCommitThread(ListenerImpl* self) {
  const uint64_t interval = static_cast<uint32_t>(self->config().autoCommitIntervalMS_);
  JNIEnv* env = AttachOrExit("auto committer");
  for (;;) {
    {
      MutexLock l(&self->listenerMtx_);
      if (self->closed_) return;
    }
    self->ConditionalWaitMS(interval, &self->commitCV_);
    (void)self->CommitAll(env, true, nullptr);
  }
}

}  // namespace tyrn::fs
