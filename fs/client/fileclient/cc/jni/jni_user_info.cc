// The Java user-info object as the file client's caller identity, and its
// installation as the thread's acting user.
#include <jni.h>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/once_lookup.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_COMMON_CC);

namespace tyrn::fs {

namespace {

struct UGIFieldsInfo {
  jclass userInfoClass;  // a global reference, to check the objects given
  jfieldID JFID_UGIuserName;
  jmethodID JMID_SetUserID;
  jmethodID JMID_GetUserID;
  jmethodID JMID_SetGroupID;
  jmethodID JMID_GetGroupID;
  jmethodID JMID_IsImpersonatedUser;
};

// A missing member: trace why and clear the lookup's error.
bool Missing(JNIEnv* env, const char* why) {
  env->ExceptionClear();
  TRACE(JniCommon, Err, "%s", why);
  return false;
}

// With `global` the class is held as a global reference (for the cache),
// else as a local one that the caller deletes.
bool LookUpUserInfo(JNIEnv* env, jobject obj, UGIFieldsInfo* i, bool global = true) {
  jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(obj));
  if (cls.get() == nullptr) {
    return Missing(env, "UGIFieldsInfo: Unable to obtain the TyrnUserInfo class");
  }
  i->JFID_UGIuserName = env->GetFieldID(cls.get(), "userName", "Ljava/lang/String;");
  if (i->JFID_UGIuserName == nullptr) {
    return Missing(
        env,
        "UGIFieldsInfo: Unable to obtain userName field ID of the TyrnUserInfo object from Java");
  }
  i->JMID_IsImpersonatedUser = env->GetMethodID(cls.get(), "IsImpersonatedUser", "()Z");
  if (i->JMID_IsImpersonatedUser == nullptr) {
    return Missing(env, "UGIFieldsInfo: Unable to obtain IsImpersonatedUser");
  }
  i->JMID_SetUserID = env->GetMethodID(cls.get(), "SetUserID", "(I)V");
  if (i->JMID_SetUserID == nullptr) {
    return Missing(env,
                   "UGIFieldsInfo: Unable to get the SetUserID method ID of the TyrnUserInfo "
                   "object from Java");
  }
  i->JMID_GetUserID = env->GetMethodID(cls.get(), "GetUserID", "()I");
  if (i->JMID_GetUserID == nullptr) {
    return Missing(
        env, "UGIFieldsInfo: Unable to obtain GetUserID method ID for the TyrnUserInfo class");
  }
  i->JMID_SetGroupID = env->GetMethodID(cls.get(), "SetGroupIDList", "([I)V");
  if (i->JMID_SetGroupID == nullptr) {
    return Missing(env,
                   "UGIFieldsInfo: Unable to get the SetGroupID method ID of the TyrnUserInfo "
                   "object from Java");
  }
  i->JMID_GetGroupID = env->GetMethodID(cls.get(), "GetGroupIDList", "()[I");
  if (i->JMID_GetGroupID == nullptr) {
    return Missing(
        env, "UGIFieldsInfo: Unable to obtain GetGroupIDList method ID for the TyrnUserInfo class");
  }
  i->userInfoClass = global ? static_cast<jclass>(env->NewGlobalRef(cls.get())) : cls.release();
  return i->userInfoClass != nullptr;
}

OnceLookup<UGIFieldsInfo> g_userInfo;

// The ids for one object: those cached for the first object's class when
// the object is one of it, else those of the object's own class, looked up
// for this call only, so that a subclass seen first does not lock every
// other user-info class out. get() is null when a member is missing.
class UserInfoIds {
 public:
  UserInfoIds(JNIEnv* env, jobject obj) : env_(env) {
    const UGIFieldsInfo* cached =
        g_userInfo.Get([&](UGIFieldsInfo* i) { return LookUpUserInfo(env, obj, i); });
    if (cached != nullptr && env->IsInstanceOf(obj, cached->userInfoClass)) {
      ids_ = cached;
    } else if (cached != nullptr && LookUpUserInfo(env, obj, &own_, false)) {
      ids_ = &own_;
    }
  }
  ~UserInfoIds() {
    if (own_.userInfoClass != nullptr) env_->DeleteLocalRef(own_.userInfoClass);
  }
  UserInfoIds(const UserInfoIds&) = delete;
  UserInfoIds& operator=(const UserInfoIds&) = delete;

  const UGIFieldsInfo* get() const { return ids_; }

 private:
  JNIEnv* env_;
  UGIFieldsInfo own_{};
  const UGIFieldsInfo* ids_ = nullptr;
};

// Reads the Java object lazily, within one native call; whatever it pins
// is released at its end. A method that throws makes the adapter failed():
// the exception is cleared so that the call can go on to report it.
class TyrnJniUserInfo final : public ApiCommonUserInfo {
 public:
  TyrnJniUserInfo(JNIEnv* env, jobject userInfo, const UGIFieldsInfo* ids)
      : jniEnv(env), userInfo(userInfo), ugiFieldsInfo(ids) {}
  ~TyrnJniUserInfo() override {
    if (groupIDList != nullptr) {
      jniEnv->ReleaseIntArrayElements(jGroupIDList, reinterpret_cast<jint*>(groupIDList), 0);
    }
    if (jGroupIDList != nullptr) jniEnv->DeleteLocalRef(jGroupIDList);
    if (userName != nullptr) jniEnv->ReleaseStringUTFChars(jUserName, userName);
    if (jUserName != nullptr) jniEnv->DeleteLocalRef(jUserName);
  }
  TyrnJniUserInfo(const TyrnJniUserInfo&) = delete;
  TyrnJniUserInfo& operator=(const TyrnJniUserInfo&) = delete;

  bool isImpersonatedUser() override {
    jboolean b = jniEnv->CallBooleanMethod(userInfo, ugiFieldsInfo->JMID_IsImpersonatedUser);
    return !Threw("IsImpersonatedUser") && b == JNI_TRUE;
  }
  uint32_t getUserID() override {
    jint uid = jniEnv->CallIntMethod(userInfo, ugiFieldsInfo->JMID_GetUserID);
    return Threw("GetUserID") ? 0 : static_cast<uint32_t>(uid);
  }
  void setUserID(uint32_t uid) override {
    jniEnv->CallVoidMethod(userInfo, ugiFieldsInfo->JMID_SetUserID, static_cast<jint>(uid));
    Threw("SetUserID");
  }
  uint32_t* getGroupIDList() override {
    if (fetchedGroups_) return groupIDList;
    fetchedGroups_ = true;
    auto a =
        static_cast<jintArray>(jniEnv->CallObjectMethod(userInfo, ugiFieldsInfo->JMID_GetGroupID));
    if (Threw("GetGroupIDList") || a == nullptr) return nullptr;
    jGroupIDList = a;
    jsize n = jniEnv->GetArrayLength(a);
    groupIDList = reinterpret_cast<uint32_t*>(jniEnv->GetIntArrayElements(a, nullptr));
    if (groupIDList == nullptr) {
      Threw("GetGroupIDList");
      return nullptr;
    }
    groupIDListLen = static_cast<uint32_t>(n);
    return groupIDList;
  }
  uint32_t getNumGroupIDs() override { return groupIDListLen; }
  int setGroupIDList(const uint32_t* gids, uint32_t n) override {
    if (n == 0) {
      jniEnv->CallVoidMethod(userInfo, ugiFieldsInfo->JMID_SetGroupID, nullptr);
      return Threw("SetGroupIDList") ? -1 : 0;
    }
    jni::ScopedLocalRef<jintArray> a(jniEnv, jniEnv->NewIntArray(static_cast<jsize>(n)));
    if (a.get() == nullptr) {
      Threw("SetGroupIDList");
      return -1;
    }
    jniEnv->SetIntArrayRegion(a.get(), 0, static_cast<jsize>(n),
                              reinterpret_cast<const jint*>(gids));
    jniEnv->CallVoidMethod(userInfo, ugiFieldsInfo->JMID_SetGroupID, a.get());
    return Threw("SetGroupIDList") ? -1 : 0;
  }
  const char* getUserName() override {
    if (fetchedName_) return userName;
    fetchedName_ = true;
    jUserName =
        static_cast<jstring>(jniEnv->GetObjectField(userInfo, ugiFieldsInfo->JFID_UGIuserName));
    if (jUserName == nullptr) return nullptr;
    userName = jniEnv->GetStringUTFChars(jUserName, nullptr);
    if (userName == nullptr) Threw("userName");
    return userName;
  }

  bool failed() const { return failed_; }

 private:
  bool Threw(const char* what) {
    if (!jniEnv->ExceptionCheck()) return false;
    jniEnv->ExceptionClear();
    TRACE(JniCommon, Err, "SetThreadUser: TyrnUserInfo %s failed with an exception", what);
    failed_ = true;
    return true;
  }

  JNIEnv* jniEnv;
  jobject userInfo;
  const UGIFieldsInfo* ugiFieldsInfo;
  jintArray jGroupIDList = nullptr;
  uint32_t* groupIDList = nullptr;
  uint32_t groupIDListLen = 0;
  jstring jUserName = nullptr;
  const char* userName = nullptr;
  bool fetchedGroups_ = false;
  bool fetchedName_ = false;
  bool failed_ = false;
};

}  // namespace

int GetJavaUserInfo(JNIEnv* env, FenClient* client, jobject userInfo) {
  UserInfoIds lookup(env, userInfo);
  const UGIFieldsInfo* ids = lookup.get();
  if (ids == nullptr) {
    TRACE(JniCommon, Err, "GetUserInfo: Unable to decode the java TyrnUserInfo object");
    return -1;
  }
  TyrnJniUserInfo adapter(env, userInfo, ids);
  int err = apiCommonGetUserInfo(client, &adapter);
  return adapter.failed() ? -1 : err;
}

int SetThreadUser(JNIEnv* env, FenClient* client, jobject userInfo) {
  if (userInfo == nullptr) return apiCommonSetThreadUser(client, nullptr);
  UserInfoIds lookup(env, userInfo);
  const UGIFieldsInfo* ids = lookup.get();
  if (ids == nullptr) {
    TRACE(JniCommon, Err, "SetThreadUser: Unable to decode TyrnUserInfo class");
    return -1;
  }
  // A user read through a method that threw is not a user: put the former
  // one back rather than act as whatever the failed call left.
  std::optional<ActingUser> former = SaveThreadUser();
  int err;
  bool failed;
  {
    TyrnJniUserInfo adapter(env, userInfo, ids);
    err = apiCommonSetThreadUser(client, &adapter);
    failed = adapter.failed();
  }
  if (failed) {
    RestoreThreadUser(former);
    return -1;
  }
  return err;
}

ScopedThreadUser::ScopedThreadUser(JNIEnv* env, FenClient* client, jobject userInfo)
    : saved_(SaveThreadUser()), error_(SetThreadUser(env, client, userInfo)) {}

ScopedThreadUser::~ScopedThreadUser() { RestoreThreadUser(saved_); }

}  // namespace tyrn::fs
