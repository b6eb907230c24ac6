// Natives of com.tyrn.fs.jni.RpcNative that start the engine, export
// Java-served programs, make bindings and set binding options.
#include <jni.h>

#include <cerrno>
#include <vector>

#include "fs/common/export.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/jni/jvm_attach.h"
#include "fs/rpc/jni/rpc_native_args.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs {

namespace {

// Java programs fetch their calls with waitForRequest; the engine starts no
// dispatch thread of its own for them.
constexpr int kNoDispatchThreads = 0;
constexpr bool kNoHostNames = false;
constexpr uint32_t kNoTranslatedIp = 0;
constexpr int kServer0 = 0;

// Dispatch threads given the machine join it as daemons; one that cannot
// ends the process with this status.
constexpr int kDispatchThreadExitStatus = 1;

void* AttachDispatchThread(JavaVM* vm) {
  return jni::AttachedEnvOrExit(vm, kDispatchThreadExitStatus, kDispatchThreadExitStatus);
}

bool IsServable(uint16_t programId) { return programId != RpcProgram::ReservedProgramId; }

jlong BindTo(JNIEnv* env, int count, const uint32_t* ips, jint port, uint16_t localPort,
             jstring clusterName, jint keyType) {
  if (RpcThr::Port() == 0) {
    jni::ThrowNew(env, "java/lang/IllegalStateException", "RPC engine not started");
    return 0;
  }
  jni::ScopedUtfChars name(env, clusterName);
  if (name.failed()) return 0;
  return ToHandle(RpcBinding::GetBindingTo(count, ips, Low16(port), localPort, kNoTranslatedIp,
                                           /*isAnon=*/false, name.c_str(), keyType,
                                           /*copyClusterName=*/true, /*isSecure=*/false, kServer0));
}

jlong BindToArray(JNIEnv* env, jintArray ipaddrs, jint port, uint16_t localPort,
                  jstring clusterName, jint keyType) {
  if (ipaddrs == nullptr) {
    jni::ThrowNew(env, kNullPointer, "no addresses");
    return 0;
  }
  jni::ScopedIntElements ips(env, ipaddrs, jni::ScopedIntElements::Abort);
  if (ips.failed() || ips.size() == 0) return 0;
  std::vector<uint32_t> addrs(ips.data(), ips.data() + ips.size());
  return BindTo(env, static_cast<int>(addrs.size()), addrs.data(), port, localPort, clusterName,
                keyType);
}

}  // namespace

extern "C" {

TYRN_EXPORT jint JNICALL Java_com_tyrn_fs_jni_RpcNative_init(JNIEnv* env, jclass, jint port,
                                                             jstring clusterName) {
  return jni::Guarded(env, -ENOMEM, [&]() -> jint {
    RpcThr::SetJvmAttach(AttachDispatchThread);
    jni::ScopedUtfChars name(env, clusterName);
    if (name.failed()) return -ENOMEM;
    return RpcThr::Initialize(Low16(port), name.c_str(), kNoDispatchThreads, nullptr, kNoHostNames);
  });
}

TYRN_EXPORT jint JNICALL Java_com_tyrn_fs_jni_RpcNative_initAndExport(JNIEnv* env, jclass,
                                                                      jint port,
                                                                      jstring clusterName,
                                                                      jintArray programIds) {
  return jni::Guarded(env, -ENOMEM, [&]() -> jint {
    RpcThr::SetJvmAttach(AttachDispatchThread);
    if (programIds == nullptr) {
      jni::ThrowNew(env, kNullPointer, "no program numbers");
      return -EINVAL;
    }
    jni::ScopedIntElements ids(env, programIds, jni::ScopedIntElements::Abort);
    if (ids.failed()) return -ENOMEM;
    std::vector<int> programs;
    for (size_t i = 0; i < ids.size(); i++) {
      uint16_t id = Low16(ids.data()[i]);
      if (!IsServable(id)) {
        jni::ThrowNew(env, kIllegalArgument, "program number reserved for the engine");
        return -EINVAL;
      }
      programs.push_back(id);
    }
    jni::ScopedUtfChars name(env, clusterName);
    if (name.failed()) return -ENOMEM;
    return RpcThr::Initialize(Low16(port), name.c_str(), kNoDispatchThreads,
                              static_cast<int>(programs.size()), programs.data(), kNoHostNames);
  });
}

// 0 when exported; -EINVAL for the engine's reserved number, -ENOTCONN
// when the engine is not running.
TYRN_EXPORT jint JNICALL Java_com_tyrn_fs_jni_RpcNative_registerProgramId(JNIEnv* env, jclass,
                                                                          jint programId) {
  return jni::Guarded(env, -ENOMEM, [&]() -> jint {
    uint16_t id = Low16(programId);
    if (!IsServable(id)) return -EINVAL;
    // Exported programs live as long as the process.
    auto* program = new RpcProgram(id, 0);
    if (!RpcThr::ExportProgram(program)) {
      delete program;
      return -ENOTCONN;
    }
    return 0;
  });
}

TYRN_EXPORT jlong JNICALL Java_com_tyrn_fs_jni_RpcNative_createBindingFor(JNIEnv* env, jclass,
                                                                          jint ipaddr, jint port,
                                                                          jstring clusterName,
                                                                          jint keyType) {
  return jni::Guarded(env, jlong{0}, [&] {
    auto ip = static_cast<uint32_t>(ipaddr);
    return BindTo(env, 1, &ip, port, static_cast<uint16_t>(RpcThr::Port()), clusterName, keyType);
  });
}

TYRN_EXPORT jlong JNICALL Java_com_tyrn_fs_jni_RpcNative_createBindingForIps(
    JNIEnv* env, jclass, jintArray ipaddrs, jint port, jstring clusterName, jint keyType) {
  return jni::Guarded(env, jlong{0}, [&] {
    return BindToArray(env, ipaddrs, port, static_cast<uint16_t>(RpcThr::Port()), clusterName,
                       keyType);
  });
}

TYRN_EXPORT jlong JNICALL Java_com_tyrn_fs_jni_RpcNative_createBindingForIpsWithSrcPort(
    JNIEnv* env, jclass, jintArray ipaddrs, jint port, jint srcPort, jstring clusterName,
    jint keyType) {
  return jni::Guarded(env, jlong{0}, [&] {
    return BindToArray(env, ipaddrs, port, Low16(srcPort), clusterName, keyType);
  });
}

TYRN_EXPORT jlong JNICALL Java_com_tyrn_fs_jni_RpcNative_getIpPortFromBinding(JNIEnv* env, jclass,
                                                                              jlong binding) {
  RpcBinding* b = BindingOf(env, binding);
  return b != nullptr ? static_cast<jlong>(b->GetPeer()) : 0;
}

TYRN_EXPORT jint JNICALL Java_com_tyrn_fs_jni_RpcNative_closeBinding(JNIEnv* env, jclass,
                                                                     jlong binding) {
  return jni::Guarded(env, -ENOMEM, [&]() -> jint {
    RpcBinding* b = BindingOf(env, binding);
    return b != nullptr ? RpcThr::CloseBinding(b) : -EINVAL;
  });
}

// Both options take effect for calls started afterwards.
TYRN_EXPORT void JNICALL Java_com_tyrn_fs_jni_RpcNative_doNotTimeout(JNIEnv* env, jclass,
                                                                     jlong binding) {
  if (RpcBinding* b = BindingOf(env, binding)) b->doNotTimeout_ = 1;
}

TYRN_EXPORT void JNICALL Java_com_tyrn_fs_jni_RpcNative_setAllowImpersonation(JNIEnv* env, jclass,
                                                                              jlong binding) {
  if (RpcBinding* b = BindingOf(env, binding)) b->allowImpersonation_ = 1;
}

}  // extern "C"

}  // namespace tyrn::fs
