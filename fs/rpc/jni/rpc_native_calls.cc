// Natives of com.tyrn.fs.jni.RpcNative that make calls and serve them:
// requests and replies travel as byte arrays in the message slot of the
// frame, through the blocking facade.
#include <jni.h>

#include <cerrno>
#include <string>

#include "fs/common/export.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/jni/jvm_attach.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/jni/rpc_native_args.h"
#include "fs/rpc/jni/ticket_error.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs {

namespace {

// How the process ends when the RPC thread cannot reach the Java machine.
constexpr int kNoJvmStatus = 1;
constexpr int kNoAttachStatus = 2;

// Runs on the RPC thread with the reply's message bytes: leaves a global
// reference to a new byte array in *handOver (the waiting native's frame),
// or null for an empty reply or when no array can be made. The RPC thread
// never returns to Java, so an error it raises is cleared here.
void AllocateAndSetJByteArray(uint32_t len, const uint8_t* bytes, void* handOver) {
  auto* out = static_cast<jobject*>(handOver);
  if (len == 0) return;
  JNIEnv* env = jni::AttachedEnvOrExit(jni::LoadingJvm(), kNoJvmStatus, kNoAttachStatus);
  jbyteArray a = jni::NewByteArray(env, bytes, len);
  if (a != nullptr) {
    *out = env->NewGlobalRef(a);
    env->DeleteLocalRef(a);
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
}

// The fields of the call-context object that waitForRequest fills, in the
// order of CallContextField.
constexpr jni::FieldSpec kCallContextFields[] = {
    {"binding", "J"},
    {"context", "J"},
    {"peerIpPort", "J"},
    {"programId", "I"},
    {"procedureId", "I"},
    {"bindingEpoch", "I"},
    {"allowsImpersonation", "Z"},
    {"isCrossClusterCall", "Z"},
    {"credsArray", "[B"},
    {"isLocal", "Z"},
};
enum CallContextField {
  kBinding,
  kContext,
  kPeerIpPort,
  kProgramId,
  kProcedureId,
  kBindingEpoch,
  kAllowsImpersonation,
  kIsCrossClusterCall,
  kCredsArray,
  kIsLocal,
};

jni::FieldCache& CallContextFields() {
  static auto* cache = new jni::FieldCache(kCallContextFields);  // used by threads; never freed
  return *cache;
}

bool IsInProcess(RpcBinding* b) {
  RpcBinding::ConnectState s = b->connectState();
  return s == RpcBinding::Local || s == RpcBinding::Program;
}

// The caller's credentials as a serialized message, or null when the call
// carried none. Every call sets the field, so a reused object never keeps
// an earlier caller's credentials. False when an array could not be made.
bool SetCredentials(JNIEnv* env, jobject callContext, jfieldID field, const RpcCallContext* ctx) {
  if (!ctx->validCreds) {
    env->SetObjectField(callContext, field, nullptr);
    return true;
  }
  std::string bytes;
  if (!SerializeMessage(ctx->creds, &bytes)) {
    env->SetObjectField(callContext, field, nullptr);
    return true;
  }
  jni::ScopedLocalRef<jbyteArray> creds(env, jni::NewByteArray(env, bytes.data(), bytes.size()));
  if (creds.get() == nullptr) return false;
  env->SetObjectField(callContext, field, creds.get());
  return true;
}

void FillCallContext(JNIEnv* env, jobject o, const jfieldID* f, RpcBinding* b, RpcCallContext* ctx,
                     uint16_t programId, uint16_t procedureId) {
  env->SetLongField(o, f[kBinding], ToHandle(b));
  env->SetLongField(o, f[kContext], ToHandle(ctx));
  env->SetLongField(o, f[kPeerIpPort], static_cast<jlong>(b->GetPeer()));
  env->SetIntField(o, f[kProgramId], programId);
  env->SetIntField(o, f[kProcedureId], procedureId);
  env->SetIntField(o, f[kBindingEpoch], static_cast<jint>(ctx->bindingEpoch));
  env->SetBooleanField(o, f[kAllowsImpersonation], ctx->allowImpersonation ? JNI_TRUE : JNI_FALSE);
  env->SetBooleanField(o, f[kIsCrossClusterCall],
                       ctx->keyType == ClusterKey ? JNI_TRUE : JNI_FALSE);
  env->SetBooleanField(o, f[kIsLocal], IsInProcess(b) ? JNI_TRUE : JNI_FALSE);
}

}  // namespace

extern "C" {

TYRN_EXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_RpcNative_sendRequest(
    JNIEnv* env, jclass, jlong binding, jint programId, jint procedureId, jbyteArray request) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    RpcBinding* b = BindingOf(env, binding);
    if (b == nullptr) return nullptr;
    if (request == nullptr) {
      jni::ThrowNew(env, kNullPointer, "no request");
      return nullptr;
    }
    jobject reply = nullptr;  // a global reference, once the RPC thread made the array
    int err = 0;
    {
      jni::ScopedByteElements req(env, request, jni::ScopedByteElements::Abort);
      if (req.failed()) return nullptr;
      iovec iov{req.data(), req.size()};
      err = RpcThr::SendRequestForBytes(b, Low16(programId), Low16(procedureId), nullptr, 1, &iov,
                                        AllocateAndSetJByteArray, &reply);
    }
    if (err != 0) {
      // A failed call gives no reply, even when its message had arrived
      // (reply data it had no room for fails the call after the message).
      if (reply != nullptr) env->DeleteGlobalRef(reply);
      char message[kTicketErrorMessageLen];
      if (FormatTicketError(err, b->GetPeer(), message)) {
        jni::ThrowNew(env, kTyrnSecurityExceptionClass, message);
      }
      return nullptr;
    }
    if (reply == nullptr) return nullptr;
    auto local = static_cast<jbyteArray>(env->NewLocalRef(reply));
    env->DeleteGlobalRef(reply);
    return local;
  });
}

TYRN_EXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_RpcNative_waitForRequest(JNIEnv* env, jclass,
                                                                             jobject callContext) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    if (callContext == nullptr) {
      jni::ThrowNew(env, kNullPointer, "no call context");
      return nullptr;
    }
    jfieldID scratch[jni::FieldCache::MaxFields];
    const jfieldID* fields = CallContextFields().Resolve(env, callContext, scratch);
    if (fields == nullptr) return nullptr;  // a field is missing: no call is taken

    RpcBinding* b = nullptr;
    uint16_t programId = 0;
    uint16_t procedureId = 0;
    uint32_t msgLen = 0;
    const uint8_t* msg = nullptr;
    RpcCallContext* ctx = RpcThr::JavaFetchNewCall(&b, &programId, &procedureId, &msgLen, &msg);
    FillCallContext(env, callContext, fields, b, ctx, programId, procedureId);
    // On failure an OutOfMemoryError is pending; the fields still name the
    // call, so that the caller can reject it.
    if (!SetCredentials(env, callContext, fields[kCredsArray], ctx)) return nullptr;
    return jni::NewByteArray(env, msg, msgLen);
  });
}

TYRN_EXPORT void JNICALL Java_com_tyrn_fs_jni_RpcNative_sendReply(JNIEnv* env, jclass,
                                                                  jlong binding, jlong context,
                                                                  jbyteArray reply) {
  jni::Guarded(env, 0, [&] {
    RpcBinding* b = BindingOf(env, binding);
    if (b == nullptr) return 0;
    auto* ctx = FromHandle<RpcCallContext>(env, context, "no call context");
    if (ctx == nullptr) return 0;
    if (reply == nullptr) {
      jni::ThrowNew(env, kNullPointer, "no reply");
      return 0;
    }
    jni::ScopedByteElements bytes(env, reply, jni::ScopedByteElements::Abort);
    if (bytes.failed()) return 0;
    iovec iov{bytes.data(), bytes.size()};
    return RpcThr::SendReply(b, ctx, nullptr, 1, &iov);
  });
}

TYRN_EXPORT jint JNICALL Java_com_tyrn_fs_jni_RpcNative_rejectCall(JNIEnv* env, jclass,
                                                                   jlong binding, jlong context) {
  return jni::Guarded(env, -ENOMEM, [&]() -> jint {
    RpcBinding* b = BindingOf(env, binding);
    if (b == nullptr) return -EINVAL;
    auto* ctx = FromHandle<RpcCallContext>(env, context, "no call context");
    if (ctx == nullptr) return -EINVAL;
    return RpcThr::RejectCall(b, ctx);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
