// Natives of TablesProbe over a second stand-in cluster that runs in the
// test's own process, so that a test can script its nodes' answers: the
// cluster that the suite runs under lives in another process.
#include <arpa/inet.h>
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "TablesProbe.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/mutex.h"
#include "fs/proto/table_admin.pb.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/table_server.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs {

namespace {

// Remote nodes of this cluster keep to addresses of their own.
constexpr int kScriptedSubnet = 9;

Mutex gScriptedMtx;
standin::Cluster* gScripted GUARDED_BY(gScriptedMtx) = nullptr;

}  // namespace

extern "C" {

JNIEXPORT jlongArray JNICALL Java_TablesProbe_startScriptedCluster(JNIEnv* env, jclass,
                                                                   jstring jname) {
  MutexLock l(&gScriptedMtx);
  if (gScripted != nullptr) return nullptr;
  jni::ScopedUtfChars name(env, jname);
  standin::ClusterOptions o;
  o.name = name.c_str();
  o.subnet = kScriptedSubnet;
  auto cluster = std::make_unique<standin::Cluster>(o);
  std::string error;
  if (!cluster->Start(&error)) return nullptr;
  std::vector<jlong> ips;
  for (const std::string& hp : cluster->LocationServerHostPorts()) {
    const size_t colon = hp.rfind(':');
    in_addr a{};
    if (colon == std::string::npos || inet_pton(AF_INET, hp.substr(0, colon).c_str(), &a) != 1) {
      return nullptr;
    }
    ips.push_back(
        static_cast<jlong>(uint64_t{ntohl(a.s_addr)} << 32 | std::stoul(hp.substr(colon + 1))));
  }
  jlongArray out = env->NewLongArray(static_cast<jsize>(ips.size()));
  if (out == nullptr) return nullptr;
  env->SetLongArrayRegion(out, 0, static_cast<jsize>(ips.size()), ips.data());
  gScripted = cluster.release();
  return out;
}

JNIEXPORT void JNICALL Java_TablesProbe_failTableCalls(JNIEnv*, jclass, jint proc, jint status,
                                                       jint times) {
  MutexLock l(&gScriptedMtx);
  if (gScripted == nullptr) return;
  for (int i = 0; i < gScripted->size(); i++) {
    gScripted->node(i).faults().Add(standin::kTableProgram, static_cast<uint32_t>(proc), 1,
                                    standin::Fault::Status(status), times);
  }
}

JNIEXPORT void JNICALL Java_TablesProbe_clearTableFaults(JNIEnv*, jclass) {
  MutexLock l(&gScriptedMtx);
  if (gScripted == nullptr) return;
  for (int i = 0; i < gScripted->size(); i++) gScripted->node(i).faults().Clear();
}

JNIEXPORT void JNICALL Java_TablesProbe_setGateways(JNIEnv* env, jclass, jstring jcluster,
                                                    jobjectArray jgateways, jint source) {
  MutexLock l(&gScriptedMtx);
  if (gScripted == nullptr) return;
  jni::ScopedUtfChars cluster(env, jcluster);
  std::vector<IPPort> gateways;
  for (jsize i = 0; i < env->GetArrayLength(jgateways); i++) {
    jni::ScopedLocalRef<jobject> g(env, env->GetObjectArrayElement(jgateways, i));
    jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(g.get()));
    jni::ScopedLocalRef<jintArray> ips(env, static_cast<jintArray>(env->GetObjectField(
                                                g.get(), env->GetFieldID(cls.get(), "ips", "[I"))));
    IPPort& gw = gateways.emplace_back();
    std::vector<jint> hosts(static_cast<size_t>(env->GetArrayLength(ips.get())));
    env->GetIntArrayRegion(ips.get(), 0, static_cast<jsize>(hosts.size()), hosts.data());
    for (jint h : hosts) gw.add_hosts(static_cast<uint32_t>(h));
    gw.set_port(
        static_cast<uint32_t>(env->GetIntField(g.get(), env->GetFieldID(cls.get(), "port", "I"))));
  }
  gScripted->tables().SetGateways(cluster.c_str(), std::move(gateways),
                                  static_cast<GatewayLookupSource>(source));
}

JNIEXPORT jboolean JNICALL Java_TablesProbe_scriptedSymlink(JNIEnv* env, jclass, jstring jpath,
                                                            jstring jtarget) {
  MutexLock l(&gScriptedMtx);
  if (gScripted == nullptr) return JNI_FALSE;
  jni::ScopedUtfChars path(env, jpath);
  jni::ScopedUtfChars target(env, jtarget);
  standin::NewObject o;
  o.type = FTSymlink;
  o.target = target.c_str();
  return gScripted->files().MakeAt(path.c_str(), o).has_value() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_TablesProbe_stopScriptedCluster(JNIEnv*, jclass) {
  MutexLock l(&gScriptedMtx);
  delete gScripted;
  gScripted = nullptr;
}

}  // extern "C"

}  // namespace tyrn::fs
