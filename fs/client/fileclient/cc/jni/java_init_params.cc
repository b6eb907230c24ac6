#include "fs/client/fileclient/cc/jni/java_init_params.h"

#include <optional>
#include <string>

#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using P = FenClientInitParams;

enum class Kind { Bool, Int, Uint, String, OptString };

// One Java field and the record member it fills. Order is lookup order.
struct InitField {
  const char* name;
  Kind kind;
  bool P::*b = nullptr;
  int32_t P::*i = nullptr;
  uint32_t P::*u = nullptr;
  std::string P::*s = nullptr;
  std::optional<std::string> P::*o = nullptr;
};

constexpr InitField B(const char* n, bool P::*m) { return {n, Kind::Bool, m}; }
constexpr InitField I(const char* n, int32_t P::*m) { return {n, Kind::Int, nullptr, m}; }
constexpr InitField U(const char* n, uint32_t P::*m) {
  return {n, Kind::Uint, nullptr, nullptr, m};
}
constexpr InitField S(const char* n, std::string P::*m) {
  return {n, Kind::String, nullptr, nullptr, nullptr, m};
}

const InitField kFields[] = {
    {"allTrace", Kind::OptString, nullptr, nullptr, nullptr, nullptr, &P::allTrace},
    B("aggregateWrites", &P::aggregateWrites),
    I("dbPutBufSize", &P::dbPutBufSize),
    I("dbPutThresholdMB", &P::dbPutThresholdMB),
    I("dbPutThresholdSec", &P::dbPutThresholdSec),
    B("disableLocalIO", &P::disableLocalIO),
    I("memPoolSize", &P::memPoolSize),
    I("numWriters", &P::numWriters),
    I("tabletLruLimitKB", &P::tabletLruLimitKB),
    B("readBuffering", &P::readBuffering),
    B("hardMount", &P::hardMount),
    B("setSeperateAuditPath", &P::setSeperateAuditPath),
    I("rpcTimeout", &P::rpcTimeout),
    I("connectTimeout", &P::connectTimeout),
    I("slowOpsThreshold", &P::slowOpsThreshold),
    I("spoofedGid", &P::spoofedGid),
    S("spoofedGroup", &P::spoofedGroup),
    I("spoofedUid", &P::spoofedUid),
    S("spoofedUser", &P::spoofedUser),
    I("blQueueSizeMB", &P::blQueueSizeMB),
    I("blFlags", &P::blFlags),
    I("numThreadPoolThreads", &P::numThreadPoolThreads),
    I("maxThreadPoolQueueSize", &P::maxThreadPoolQueueSize),
    I("maxThreadPoolBatchSize", &P::maxThreadPoolBatchSize),
    U("highPriThreadPoolThreads", &P::highPriThreadPoolThreads),
    B("idleFlusherEnabled", &P::idleFlusherEnabled),
    I("idleFlusherTimeout", &P::idleFlusherTimeout),
    B("resolveUserAtServer", &P::resolveUserAtServer),
    B("flushUnaligned", &P::flushUnaligned),
    B("bindRetries", &P::bindRetries),
};
constexpr size_t kNumFields = sizeof kFields / sizeof kFields[0];

const char* Signature(Kind k) {
  switch (k) {
    case Kind::Bool:
      return "Z";
    case Kind::Int:
    case Kind::Uint:
      return "I";
    default:
      return "Ljava/lang/String;";
  }
}

struct InitParamIds {
  jclass cls;  // a global reference: the ids belong to this class
  jfieldID ids[kNumFields];
};

void TraceMissing(const char* name) {
  std::string n = name;
  if (n == "allTrace") {
    TRACE(Client, Err, "FenClientInitParams: Unable to get the allTrace fieldID from Java");
  } else if (n == "setSeperateAuditPath") {
    TRACE(Client, Err, "FenClientInitParams: Unable to get setSeperateAuditPathfieldID from Java");
  } else {
    TRACE(Client, Err, "FenClientInitParams: Unable to get %s fieldID from Java", name);
  }
}

bool LookUp(JNIEnv* env, jclass cls, InitParamIds* out) {
  for (size_t k = 0; k < kNumFields; k++) {
    out->ids[k] = env->GetFieldID(cls, kFields[k].name, Signature(kFields[k].kind));
    if (out->ids[k] == nullptr) {
      env->ExceptionClear();
      TraceMissing(kFields[k].name);
      return false;
    }
  }
  out->cls = static_cast<jclass>(env->NewGlobalRef(cls));
  return out->cls != nullptr;
}

// A new copy of a Java string, or nothing for null; false when it cannot
// be read.
bool ReadString(JNIEnv* env, jobject obj, jfieldID id, std::optional<std::string>* out) {
  jni::ScopedLocalRef<jstring> s(env, static_cast<jstring>(env->GetObjectField(obj, id)));
  if (s.get() == nullptr) {
    out->reset();
    return true;
  }
  jni::ScopedUtfChars chars(env, s.get());
  if (chars.c_str() == nullptr) {
    env->ExceptionClear();
    return false;
  }
  *out = chars.c_str();
  return true;
}

}  // namespace

bool ReadJavaInitParams(JNIEnv* env, jobject initObj, FenClientInitParams* params) {
  if (initObj == nullptr) {
    TRACE(Client, Err,
          "FenClientInitParams: Unable to get the FenClientInitParams class from Java");
    return false;
  }
  static OnceLookup<InitParamIds> lookup;
  const InitParamIds* ids = lookup.Get([&](InitParamIds* out) {
    jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(initObj));
    return cls.get() != nullptr && LookUp(env, cls.get(), out);
  });
  if (ids == nullptr || !env->IsInstanceOf(initObj, ids->cls)) return false;
  FenClientInitParams p = *params;
  for (size_t k = 0; k < kNumFields; k++) {
    const InitField& f = kFields[k];
    jfieldID id = ids->ids[k];
    switch (f.kind) {
      case Kind::Bool:
        p.*(f.b) = env->GetBooleanField(initObj, id) == JNI_TRUE;
        break;
      case Kind::Int:
        p.*(f.i) = env->GetIntField(initObj, id);
        break;
      case Kind::Uint:
        p.*(f.u) = static_cast<uint32_t>(env->GetIntField(initObj, id));
        break;
      case Kind::OptString:
        if (!ReadString(env, initObj, id, &(p.*(f.o)))) return false;
        break;
      case Kind::String: {
        // The record cannot hold a null name: a null Java string reads as
        // an empty one.
        std::optional<std::string> s;
        if (!ReadString(env, initObj, id, &s)) return false;
        p.*(f.s) = s.value_or(std::string());
        break;
      }
    }
  }
  p.rpcTimeoutOverridden = false;
  p.hardMountOverridden = false;
  *params = std::move(p);
  return true;
}

}  // namespace tyrn::fs
