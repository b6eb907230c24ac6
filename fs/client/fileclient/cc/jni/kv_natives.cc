// The natives of TyrnClient that read key-value files: a key range of a
// file named by path or fid text, gathered over every batch, and one batch
// of a file given as a serialised fid. Keys, fids and results cross as
// serialised messages; failures go to the error-value object. They act as
// the user last installed on the calling thread.
#include <jni.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/proto/proto_io.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_KV_H);

namespace tyrn::fs {

namespace {

// The message of a byte array's bytes: false when they do not parse.
bool ParseBytes(const jni::ScopedByteElements& bytes, google::protobuf::MessageLite* msg) {
  return ParseMessage(msg, bytes.data(), bytes.size());
}

jbyteArray Serialised(JNIEnv* env, const google::protobuf::MessageLite& msg, int* err) {
  std::string bytes;
  if (!SerializeMessage(msg, &bytes)) {
    *err = EIO;
    return nullptr;
  }
  jbyteArray out = jni::NewByteArray(env, bytes.data(), bytes.size());
  if (out == nullptr) *err = ENOMEM;
  return out;
}

// A key array that may be null or empty (an open end of the range): true
// with `key` set when it holds one, false with *err 22 when its bytes are
// no key.
bool OptionalKey(JNIEnv* env, jbyteArray array, std::optional<KvStoreKey>* key, int* err) {
  if (array == nullptr || env->GetArrayLength(array) == 0) return true;
  jni::ScopedByteElements bytes(env, array, jni::ScopedByteElements::Abort);
  KvStoreKey k;
  if (bytes.failed() || !ParseBytes(bytes, &k)) {
    *err = EINVAL;
    return false;
  }
  *key = std::move(k);
  return true;
}

const KvStoreKey* KeyOrNull(const std::optional<KvStoreKey>& k) {
  return k.has_value() ? &*k : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_scanKV(JNIEnv* env, jobject,
                                                                    jlong client, jstring path,
                                                                    jbyteArray start,
                                                                    jbyteArray end, jint maxkeys,
                                                                    jobject errorValue) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    jni::ScopedUtfChars name(env, path);
    if (name.c_str() == nullptr) {
      TRACE(JniCommon, Err, "scankv failed: Could not get name");
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    if (name.c_str()[0] == '\0' || client == 0) {
      TRACE(JniCommon, Err, "scankv failed, invalid path");
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI scankv -- %s", name.c_str());
    FenClient* c = ClientOf(client);
    FidMsg fid;
    const bool byFid = getFidFromName(name.c_str(), std::strlen(name.c_str()), &fid) == 1;
    std::optional<KvStoreKey> startKey;
    std::optional<KvStoreKey> endKey;
    int err = 0;
    char* trailpath = nullptr;
    jbyteArray out = nullptr;
    if (OptionalKey(env, start, &startKey, &err) && OptionalKey(env, end, &endKey, &err)) {
      for (bool retried = false;; retried = true) {
        if (!byFid) {
          free(trailpath);
          trailpath = nullptr;
          err = c->LookupFid(name.c_str(), nullptr, &trailpath, &fid, true, nullptr, nullptr);
          if (err != 0) {
            TRACE(JniCommon, Debug, "scankv: LookupFid rpc failed for dir %s, error = %lld",
                  name.c_str(), static_cast<ll>(err));
            break;
          }
        }
        KvList list;
        err = Positive(
            c->ScanKV(&fid, name.c_str(), KeyOrNull(startKey), KeyOrNull(endKey), maxkeys, &list));
        if (err == 0) {
          out = Serialised(env, list, &err);
          break;
        }
        if ((err == ENOENT || err == ESTALE) && !retried) {
          c->DeletePathFromCache(name.c_str());
          continue;
        }
        TRACE(JniCommon, Err, "scanKv failed for kvstore %s, error = %s(%lld)", name.c_str(),
              STRERROR(err), static_cast<ll>(err));
        break;
      }
    }
    TRACE(JniCommon, Debug, " -- Exit JNI kvscan -- %s", name.c_str());
    FillErrorAndTrailPath(env, err, errorValue, trailpath, nullptr);
    return out;
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_scankvgivenfid(
    JNIEnv* env, jobject, jlong client, jbyteArray fidBytes, jbyteArray start, jbyteArray end,
    jobject errorValue) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    auto fail = [&](int err, const char* why) -> jbyteArray {
      if (why != nullptr) TRACE(JniCommon, Err, "%s", why);
      FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
      return nullptr;
    };
    jni::ScopedByteElements fidElems(env, fidBytes, jni::ScopedByteElements::Abort);
    jni::ScopedByteElements startElems(env, start, jni::ScopedByteElements::Abort);
    std::optional<jni::ScopedByteElements> endElems;
    if (end != nullptr) endElems.emplace(env, end, jni::ScopedByteElements::Abort);
    if (fidElems.failed()) return fail(EINVAL, "ScanKV failed, could not get Fid.");
    if (startElems.failed()) return fail(EINVAL, "ScanKV failed, could not get start key ");
    if (client == 0) return fail(EINVAL, nullptr);
    FidMsg fid;
    if (!ParseBytes(fidElems, &fid)) return fail(EINVAL, "ScanKV failed, fid could not be parsed.");
    KvStoreKey startKey;
    if (!ParseBytes(startElems, &startKey)) {
      return fail(EINVAL, "ScanKV failed, start key could not be parsed.");
    }
    std::optional<KvStoreKey> endKey;
    if (endElems.has_value()) {
      endKey.emplace();
      if (endElems->failed() || !ParseBytes(*endElems, &*endKey)) {
        return fail(EINVAL, "ScanKV failed, end key could not be parsed.");
      }
    }
    TRACE(JniCommon, Debug, " --- Enter JNI ScanKV --%llu.%llu.%llu", static_cast<ull>(fid.cid()),
          static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
    KvstoreScanResponse resp;
    int err = Positive(ClientOf(client)->ScanKVBatch(&fid, &startKey, KeyOrNull(endKey), &resp));
    // A reply of status 28 holds part of the range: the caller goes on
    // from its cookie.
    if (err == 0 && resp.status() != 0 && resp.status() != ENOSPC) err = Positive(resp.status());
    if (err != 0) return fail(err, nullptr);
    jbyteArray out = Serialised(env, resp, &err);
    if (out == nullptr) return fail(err, nullptr);
    return out;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
