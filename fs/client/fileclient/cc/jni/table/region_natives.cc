// The region natives of TyrnClient: split, compact, merge and statistics
// of one tablet named by its fid text. They act as the user already
// installed on the calling thread.
#include <jni.h>

#include <cerrno>
#include <cstdlib>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/admin_steps.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

struct RegionTexts {
  const char* noFid;
  const char* emptyFid;
  const char* enter;
  const char* exit;
  // The entry line comes before the checks, "(nil)" for no text.
  bool enterFirst = false;
};

// The compaction types a pack may ask for.
bool KnownCompaction(int comtype) { return ForcedCompactionType_IsValid(comtype); }

// Reads and parses the fid text, runs `call` with the fid and reports its
// failure into the error field.
template <typename Call>
int OnRegion(JNIEnv* env, jlong client, jstring fidname, jobject errorValue, const RegionTexts& t,
             Call call) {
  jni::ScopedUtfChars text(env, fidname);
  if (text.failed()) env->ExceptionClear();
  int err = 0;
  if (t.enterFirst) TRACE(JniCommon, Debug, t.enter, text.c_str());
  if (text.c_str() == nullptr || client <= 0) {
    TRACE(JniCommon, Err, "%s", t.noFid);
    err = EINVAL;
  } else if (text.c_str()[0] == '\0') {
    TRACE(JniCommon, Err, "%s", t.emptyFid);
    err = EINVAL;
  } else {
    if (!t.enterFirst) TRACE(JniCommon, Debug, t.enter, text.c_str());
    FidMsg fid;
    err = std::abs(createFidFromStr(text.c_str(), &fid));
    if (err == 0) err = std::abs(call(ClientOf(client), fid));
  }
  if (err != 0) FillErrorAndTrailPath(env, err, errorValue, nullptr, nullptr);
  TRACE(JniCommon, Debug, t.exit, text.c_str(), static_cast<long long>(err));
  return err;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_splittableregion(JNIEnv* env, jobject,
                                                                        jlong client,
                                                                        jstring fidname,
                                                                        jboolean ignoreTooSmall,
                                                                        jobject errorValue) {
  jni::Guarded(env, 0, [&] {
    static constexpr RegionTexts kTexts{"splittableregion failed, could not get fid",
                                        "splittableregion failed, invalid fid",
                                        " -- Enter JNI splittableregion -- fid = %s",
                                        "-- Exit JNI splittableregion-- %s, err %lld"};
    return OnRegion(env, client, fidname, errorValue, kTexts, [&](FenClient* c, const FidMsg& f) {
      return c->SplitTableRegion(f, ignoreTooSmall == JNI_TRUE);
    });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_packtableregion(
    JNIEnv* env, jobject, jlong client, jstring fidname, jint comtype, jobject errorValue) {
  jni::Guarded(env, 0, [&] {
    static constexpr RegionTexts kTexts{"packtableregion failed, could not get fid",
                                        "packtableregion failed, invalid fid",
                                        " -- Enter JNI packtableregion -- fid = %s",
                                        "-- Exit JNI packtableregion-- %s, err %lld", true};
    return OnRegion(env, client, fidname, errorValue, kTexts, [&](FenClient* c, const FidMsg& f) {
      if (!KnownCompaction(comtype)) {
        TRACE(JniCommon, Err, "packtableregion failed, unknown compaction type %lld",
              static_cast<long long>(comtype));
        return EINVAL;
      }
      return c->PackTableRegion(f, comtype);
    });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_mergetableregion(JNIEnv* env, jobject,
                                                                        jlong client,
                                                                        jstring fidname,
                                                                        jobject errorValue) {
  jni::Guarded(env, 0, [&] {
    static constexpr RegionTexts kTexts{"mergetableregion failed, could not get fid",
                                        "mergetableregion failed, invalid fid",
                                        " -- Enter JNI mergetableregion -- fid = %s",
                                        "-- Exit JNI mergetableregion-- %s, err %lld"};
    return OnRegion(env, client, fidname, errorValue, kTexts,
                    [&](FenClient* c, const FidMsg& f) { return c->MergeTableRegion(f); });
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_tabletstat(JNIEnv* env, jobject,
                                                                        jlong client,
                                                                        jstring fidname,
                                                                        jobject errorValue) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    static constexpr RegionTexts kTexts{"tabletstat failed, could not extract fid",
                                        "tabletstat failed, invalid fid, FID name length of 0",
                                        " -- Enter JNI tabletstat -- fid = %s",
                                        "-- Exit JNI tabletstat-- %s, err %lld"};
    TabletStatResponse resp;
    const int err =
        OnRegion(env, client, fidname, errorValue, kTexts,
                 [&](FenClient* c, const FidMsg& f) { return c->TabletStat(f, &resp); });
    return err == 0 ? SerialisedArray(env, resp) : nullptr;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
