// The process start of the file client: what the first client of a process
// sets up once, under clientInitMutex, shared by every front end (the C
// support layer runs the same steps under the same mutex and flags).
//
// Two steps:
//   common_init          the trace object, the RPC engine, the client ids,
//                        the RPC time-out and the statistics block;
//   hadoop_common_init   the settings step: the page pool, the process
//                        settings from a start-up parameter record and the
//                        environment, and the write queue.
// The first step runs for the first client. The settings step runs for the
// first client that is opened with a parameter record, which may be a later
// one than the first (a client opened without a record, such as the
// key-value store client's, leaves the settings at their load values); it
// then never runs again, so later records change nothing.
//
// Nothing started here is ever stopped: the engine, the trace flusher and
// the write-queue flushers end with the process.
#pragma once

#include <cstdint>

#include "fs/common/cluster/client_init_params.h"
#include "fs/common/mutex.h"

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
struct JavaVM_;
typedef JavaVM_ JavaVM;

namespace tyrn::fs {

// The RPC time-out of the start, in seconds for all tries of a call.
inline constexpr int kStartRpcTimeoutSecs = 300;
// The smallest total RPC time-out that SetRpcTimeout takes.
inline constexpr int kMinRpcTimeoutSecs = 30;
// How often the start tries the RPC engine again while its port is in use.
inline constexpr int kBindRetries = 299;
// String slots of the trace object.
inline constexpr uint32_t kTraceStringSlot = 64;

// Guards the process start and its flags, the capture of the Java machine,
// the start of each client's put-buffer flusher and ticket monitor.
Mutex& clientInitMutex();

// True once the first start step has run (and, with a record, the settings
// step).
bool clientInit();
// True once the settings step has run.
bool processSettingsApplied();

// The first step. 0 or the negative error of the RPC engine's start. Safe
// to repeat. Caller holds clientInitMutex.
int common_init(bool initRpcServer, bool retryOnBindError) REQUIRES(clientInitMutex());
// The settings step with `params`; `env` is null for C callers. 0 or the
// page pool's error number. Caller holds clientInitMutex.
int hadoop_common_init(JNIEnv* env, FenClientInitParams* params) REQUIRES(clientInitMutex());

// What FenClient::GetClient runs first: both steps as they are still due
// (see above), then the capture of `env`'s Java machine when the process
// has none. 0, or the failing step's error, after which the next call tries
// again.
int ProcessStart(JNIEnv* env, FenClientInitParams* params) EXCLUDES(clientInitMutex());
// The same two steps for a front end that runs its own start under
// clientInitMutex; it captures no Java machine.
int ProcessStartLocked(JNIEnv* env, FenClientInitParams* params) REQUIRES(clientInitMutex());

// Keeps `env`'s Java machine as the process's when it has none; a null
// `env` changes nothing. Only the machine is kept: an environment belongs
// to the thread that passed it.
void CaptureJvm(JNIEnv* env) EXCLUDES(clientInitMutex());
// The Java machine of the process; null in C processes.
JavaVM* ProcessJvm();

// Sets the total RPC time-out: each of three tries gets (seconds - 2) / 3.
// 0, or -1 for less than 30 seconds (errno EINVAL, with a line on standard
// error) or a per-try time-out above 300 s (nothing changed).
int SetRpcTimeout(int seconds);

// The wall clock in the form of a file time: seconds and units of 100
// microseconds (0-9999).
void GetTime(uint32_t* sec, uint32_t* husec);
// The caller's kernel thread id, the identifier of its trace entries.
long GetMyThreadId();

// What folders above this one start with the process. Set before the first
// client; a hook left null is skipped.
struct ProcessStartHooks {
  // Builds the serialized JSON value that deletes a whole column family.
  void (*initJsonCFDeleteBuf)() = nullptr;
};
void SetProcessStartHooks(const ProcessStartHooks& hooks);
// True once the settings step has started the process write queue.
bool writeQueueStarted();

}  // namespace tyrn::fs
