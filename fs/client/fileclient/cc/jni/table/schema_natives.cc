// The schema natives of TyrnTableTools: the serialised schema when it is
// newer than the caller's, and the family name and id lookups.
#include <jni.h>

#include <cerrno>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetSchema(JNIEnv* env, jclass,
                                                                           jlong client,
                                                                           jlong table,
                                                                           jlong version) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) return nullptr;
    size_t len = 0;
    char* bytes = nullptr;
    TableStateOf(inode)->GetSerializedSchemaBytes(static_cast<uint64_t>(version), &len, &bytes);
    if (len == 0) return nullptr;
    jbyteArray out = jni::NewByteArray(env, bytes, len);
    delete[] bytes;
    if (out == nullptr) {
      TRACE(JniCommon, Err, "Failed to allocate jni byte array of size %lld",
            static_cast<long long>(len));
    }
    return out;
  });
}

JNIEXPORT jstring JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetColumnFamilyName(
    JNIEnv* env, jclass, jlong client, jlong table, jint id, jobject errorValue) {
  return jni::Guarded(env, jstring{nullptr}, [&]() -> jstring {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return nullptr;
    }
    char* name = apiCommonGetFamilyName(ClientOf(client), inode, id);
    if (name == nullptr) {
      FillErrorAndTrailPath(env, ENOENT, errorValue, nullptr, nullptr);
      return nullptr;
    }
    jstring out = env->NewStringUTF(name);
    delete[] name;
    return out;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetColumnFamilyId(
    JNIEnv* env, jclass, jlong client, jlong table, jstring jname, jobject errorValue) {
  return jni::Guarded(env, jint{0}, [&]() -> jint {
    jni::ScopedUtfChars name(env, jname);
    if (name.failed()) env->ExceptionClear();
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      FillErrorAndTrailPath(env, EINVAL, errorValue, nullptr, nullptr);
      return 0;
    }
    int id = 0;
    const int err = apiCommonGetFamilyId(ClientOf(client), inode, name.c_str(), &id);
    if (err != 0) {
      DropPathOnStale(ClientOf(client), inode, err);
      FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
      return 0;
    }
    return id;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
