#include "fs/client/fileclient/cc/jni/inode_attr_fields.h"

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr jni::FieldName kInodeAttrFields[] = {
    {"cid", "I"},       {"cinum", "I"},    {"uniq", "I"},    {"filesize", "J"},
    {"chunksize", "J"}, {"compress", "Z"}, {"filePtr", "J"},
};
jni::FieldCache g_inodeAttrFields{kInodeAttrFields};

}  // namespace

int64_t GetInodeAttrFieldIDs(JNIEnv* env, jobject iattr, Inode* inode) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* id = g_inodeAttrFields.Resolve(env, iattr, scratch);
  if (id == nullptr) return -1;
  FenClntFileAttr a;
  inode->CopyAttrs(&a);
  const FidMsg& fid = inode->primaryFid();
  TRACE(JniCommon, Debug,
        "GetInodeAttrFieldIDs: File %s, Fid: %llu.%llu.%llu, fileSize: %llu, chunkSize: %llu",
        a.name, static_cast<unsigned long long>(fid.cid()),
        static_cast<unsigned long long>(fid.cinum()), static_cast<unsigned long long>(fid.uniq()),
        static_cast<unsigned long long>(a.fileSize), static_cast<unsigned long long>(a.chunkSize));
  env->SetIntField(iattr, id[0], static_cast<jint>(fid.cid()));
  env->SetIntField(iattr, id[1], static_cast<jint>(fid.cinum()));
  env->SetIntField(iattr, id[2], static_cast<jint>(fid.uniq()));
  env->SetLongField(iattr, id[3], static_cast<jlong>(a.fileSize));
  env->SetLongField(iattr, id[4], static_cast<jlong>(a.chunkSize));
  env->SetBooleanField(iattr, id[5], static_cast<jboolean>(a.canCompress));
  env->SetLongField(iattr, id[6], HandleOf(inode));
  return static_cast<int64_t>(a.fileSize);
}

}  // namespace tyrn::fs
