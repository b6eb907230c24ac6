// The TyrnClient natives that open or create a table, find the replication
// gateways of a destination cluster, and read one key of a table file.
#include <jni.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/admin_steps.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The split keys of a new table, copied out of their Java arrays.
bool CopySplitKeys(JNIEnv* env, jobjectArray jkeys, std::vector<std::string>* keys) {
  if (jkeys == nullptr) return true;
  const jsize n = env->GetArrayLength(jkeys);
  jni::ScopedLocalRef<jclass> bytesClass(env, env->FindClass("[B"));
  if (bytesClass.get() == nullptr) {
    env->ExceptionClear();
    return false;
  }
  for (jsize i = 0; i < n; i++) {
    jni::ScopedLocalRef<jobject> k(env, env->GetObjectArrayElement(jkeys, i));
    if (k.get() == nullptr || !env->IsInstanceOf(k.get(), bytesClass.get())) return false;
    auto a = static_cast<jbyteArray>(k.get());
    const jsize len = env->GetArrayLength(a);
    std::string key(static_cast<size_t>(len), '\0');
    env->GetByteArrayRegion(a, 0, len, reinterpret_cast<jbyte*>(key.data()));
    keys->push_back(std::move(key));
  }
  return true;
}

// "host:port" of the master of the container that holds the new table;
// empty when it cannot be had.
std::string MasterOf(FenClient* c, const FidMsg& fid) {
  const char* host = nullptr;
  uint16_t port = 0;
  if (c->cidCache().GetHostsPortsForCid(fid.cid(), nullptr, nullptr, &host, &port) != 0 ||
      host == nullptr || host[0] == '\0') {
    return std::string();
  }
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnClient_opentable(JNIEnv* env, jobject,
                                                                  jlong client, jstring jpath,
                                                                  jobject errorValue,
                                                                  jobject userInfo) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    TablePathArg path(env, client, jpath, errorValue, "OpenTable failed, could not get path name ");
    if (!path.ok()) return 0;
    TRACE(JniCommon, Debug, " -- Enter JNI OpenTable -- %s", path.c_str());
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    int err = user.error();
    char* trail = nullptr;
    Inode* inode = err == 0 ? c->OpenTable(path.c_str(), &trail, &err) : nullptr;
    if (inode == nullptr && err == 0) err = EINVAL;
    if (err != 0) {
      FillErrorAndTrailPath(env, std::abs(err), errorValue, trail, nullptr);
    } else {
      free(trail);
    }
    TRACE(JniCommon, Debug, "-- Exit JNI OpenTable -- %s, inode %p, err %lld", path.c_str(),
          static_cast<void*>(inode), static_cast<ll>(err));
    // The open reference is the Java caller's now.
    return HandleOf(inode);
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnClient_createtable(
    JNIEnv* env, jobject, jlong client, jstring jpath, jstring juser, jbyteArray jattr,
    jbyteArray jaces, jint mode, jobjectArray jsplitKeys, jboolean needServerInfo, jint auditValue,
    jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    TablePathArg path(env, client, jpath, errorValue,
                      "CreateTable failed, could not get path name ");
    if (!path.ok()) return nullptr;
    TRACE(JniCommon, Debug, " -- Enter JNI CreateTable -- %s", path.c_str());
    std::vector<std::string> keys;
    if (!CopySplitKeys(env, jsplitKeys, &keys)) {
      Refuse(env, errorValue, "CreateTable failed, a split key is not a byte array");
      return nullptr;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    int err = user.error();
    jni::ScopedUtfChars owner(env, juser);
    if (owner.failed()) env->ExceptionClear();
    // A missing record is an empty one.
    TableAttr attr;
    TableAces aces;
    if (err == 0 && jattr != nullptr && !ParseJavaBytes(env, jattr, &attr)) {
      TRACE(JniCommon, Err, "CreateTable failed, TableAttr could not be parsed.");
      err = EINVAL;
    }
    if (err == 0 && jaces != nullptr && !ParseJavaBytes(env, jaces, &aces)) {
      TRACE(JniCommon, Err, "CreateTable failed, TableAces could not be parsed.");
      err = EINVAL;
    }
    FidMsg fid;
    if (err == 0) {
      std::vector<StringRef> refs;
      refs.reserve(keys.size());
      for (const std::string& k : keys) refs.emplace_back(k.data(), k.size());
      err = apiCommonCreateTable(c, path.c_str(), &fid, owner.c_str(), mode, &attr, &aces,
                                 refs.empty() ? nullptr : refs.data(),
                                 static_cast<uint32_t>(refs.size()), auditValue);
    }
    TRACE(JniCommon, Debug, "-- Exit JNI CreateTable -- %s, err %lld", path.c_str(),
          static_cast<ll>(err));
    if (err != 0) {
      FillErrorAndTrailPath(env, std::abs(err), errorValue, nullptr, nullptr);
      return nullptr;
    }
    if (needServerInfo != JNI_TRUE) return nullptr;
    const std::string server = MasterOf(c, fid);
    if (server.empty()) {
      TRACE(JniCommon, Err, "CreateTable, Could not get server info for cid %llu",
            static_cast<unsigned long long>(fid.cid()));
      return nullptr;
    }
    return env->NewStringUTF(server.c_str());
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getGatewayIps(
    JNIEnv* env, jclass, jlong client, jstring jfile, jstring jdstCluster, jboolean skipCache,
    jobject jsource, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jobjectArray{nullptr}, [&]() -> jobjectArray {
    TablePathArg file(env, client, jfile, errorValue,
                      "getGatewayIps failed, could not get file path");
    if (!file.ok()) return nullptr;
    jni::ScopedUtfChars cluster(env, jdstCluster);
    if (cluster.failed()) env->ExceptionClear();
    TRACE(JniCommon, Debug, " -- Enter JNI getGatewayIps -- %s", file.c_str());
    const IPPortFieldsInfo* ipPort = IPPortFieldsInfo::GetInfo(env);
    const GatewaySourceFieldsInfo* gwSource = GatewaySourceFieldsInfo::GetInfo(env);
    if (ipPort == nullptr || gwSource == nullptr) {
      Refuse(env, errorValue,
             "getGatewayIps failed, could not find the IPPort or GatewaySource class");
      return nullptr;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    if (user.error() != 0) {
      FillErrorAndTrailPath(env, std::abs(user.error()), errorValue, nullptr, nullptr);
      return nullptr;
    }
    uint32_t* hosts = nullptr;
    uint32_t numHosts = 0;
    uint64_t* ips = nullptr;
    uint32_t numIps = 0;
    uint32_t source = 0;
    int err = c->GetGatewayIps(cluster.c_str(), file.c_str(), skipCache == JNI_TRUE, &hosts,
                               &numHosts, &ips, &numIps, &source);
    std::unique_ptr<uint32_t[]> ownHosts(hosts);
    std::unique_ptr<uint64_t[]> ownIps(ips);
    if (jsource != nullptr)
      env->SetIntField(jsource, gwSource->JFID_source, static_cast<jint>(source));
    if (err == 0 && numHosts == 0) {
      TRACE(JniCommon, Info, "getGatewayIps: Did not get any gateway IP addresses from server");
      err = ENOENT;
    }
    jobjectArray out = nullptr;
    if (err == 0) {
      out = env->NewObjectArray(static_cast<jsize>(numHosts), ipPort->ipPortClass, nullptr);
      if (out == nullptr) {
        env->ExceptionClear();
        Refuse(env, errorValue, "getGatewayIps failed, could not create IPPort array");
        return nullptr;
      }
      uint64_t at = 0;
      for (uint32_t h = 0; h < numHosts; h++) {
        const uint32_t count = hosts[h];
        // Counts that add up past the addresses are a bad reply.
        if (at + count > numIps) {
          env->DeleteLocalRef(out);
          FillErrorAndTrailPath(env, EPROTO, errorValue, nullptr, nullptr);
          return nullptr;
        }
        jni::ScopedLocalRef<jobject> gw(env,
                                        env->NewObject(ipPort->ipPortClass, ipPort->JMID_Ctor));
        if (gw.get() == nullptr) {
          env->ExceptionClear();
          env->DeleteLocalRef(out);
          Refuse(env, errorValue, "getGatewayIps failed, could not create IPPort java object");
          return nullptr;
        }
        jni::ScopedLocalRef<jintArray> addrs(env, env->NewIntArray(static_cast<jsize>(count)));
        if (addrs.get() == nullptr) {
          env->ExceptionClear();
          env->DeleteLocalRef(out);
          Refuse(env, errorValue, "getGatewayIps failed, could not create Int array");
          return nullptr;
        }
        std::vector<jint> v(count);
        for (uint32_t i = 0; i < count; i++) v[i] = static_cast<jint>(ips[at + i] >> 32);
        if (count > 0) env->SetIntArrayRegion(addrs.get(), 0, static_cast<jsize>(count), v.data());
        env->SetObjectField(gw.get(), ipPort->JFID_ips, addrs.get());
        env->SetIntField(gw.get(), ipPort->JFID_port,
                         count > 0 ? static_cast<jint>(ips[at] & 0xFFFF) : 0);
        env->SetObjectArrayElement(out, static_cast<jsize>(h), gw.get());
        at += count;
      }
    } else {
      FillErrorAndTrailPath(env, std::abs(err), errorValue, nullptr, nullptr);
    }
    TRACE(JniCommon, Debug, "-- Exit JNI getGatewayIps -- %s, err %lld", file.c_str(),
          static_cast<ll>(err));
    return out;
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_lookupkv(JNIEnv* env, jobject,
                                                                      jlong client, jstring jpath,
                                                                      jbyteArray jkey,
                                                                      jobject errorValue) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jpath, errorValue, "LookupKV failed, could not get path name ");
    if (!path.ok()) return nullptr;
    if (jkey == nullptr) {
      Refuse(env, errorValue, "LookupKV failed, could not get key ");
      return nullptr;
    }
    KvStoreKey key;
    if (!ParseJavaBytes(env, jkey, &key)) {
      Refuse(env, errorValue, "LookupKV failed, KvStoreKey could not be parsed.");
      return nullptr;
    }
    TRACE(JniCommon, Debug, " --- Enter JNI LookupKV -- %s", path.c_str());
    FenClient* c = ClientOf(client);
    // The caller's identity is whatever the thread acts as already.
    int err = 0;
    char* trail = nullptr;
    jbyteArray out = nullptr;
    Inode* inode = c->OpenTable(path.c_str(), &trail, &err);
    if (inode != nullptr) {
      KvstoreLookupResponse resp;
      err = c->LookupKV(&inode->primaryFid(), &key, &resp);
      if (err == 0 && resp.status() != 0) err = resp.status();
      if (err == 0) {
        out = SerialisedArray(env, resp);
        if (out == nullptr) err = ENOMEM;
      }
      CloseTableKeepingError(c, inode);
    }
    if (err != 0) {
      FillErrorAndTrailPath(env, std::abs(err), errorValue, trail, nullptr);
    } else {
      free(trail);
    }
    return out;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
