// The table administration natives of TyrnClient that act on a table named
// by path: upstreams, replicas, attributes, column families and tablets.
// Each checks its inputs (EINVAL, nothing sent), opens the table as the
// caller, makes one core call and closes the table again; a change of the
// schema is announced to every tablet before the close.
#include <jni.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/admin_steps.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

// After a successful change: every tablet loads the schema of `version`.
// Its outcome does not change the native's.
int Refreshed(FenClient* c, Inode* t, int err, uint64_t version) {
  if (err == 0) c->RefreshSchemaOnAllTablets(t, version);
  return err;
}

// Runs a call that answers a record and returns the record serialised, or
// null (the error reported).
template <typename Response, typename Call>
jbyteArray Answer(JNIEnv* env, jlong client, const TablePathArg& path, jobject errorValue,
                  jobject userInfo, Call call) {
  Response resp;
  const int err = OnTable(env, client, path.c_str(), errorValue, userInfo,
                          [&](FenClient* c, Inode* t) { return call(c, t, &resp); });
  return err == 0 ? SerialisedArray(env, resp) : nullptr;
}

// The natives that hand one serialised record to the core: the path, the
// record's bytes and their parse are checked in that order (texts: missing
// path, missing record, unparsable record).
struct RecordTexts {
  const char* noPath;
  const char* noRecord;
  const char* badRecord;
};

template <typename Record, typename Call>
int WithRecord(JNIEnv* env, jlong client, jstring jtpath, jbyteArray jrecord, jobject errorValue,
               jobject userInfo, const RecordTexts& texts, Call call) {
  TablePathArg path(env, client, jtpath, errorValue, texts.noPath);
  if (!path.ok()) return EINVAL;
  if (jrecord == nullptr) return Refuse(env, errorValue, texts.noRecord);
  Record record;
  if (!ParseJavaBytes(env, jrecord, &record)) return Refuse(env, errorValue, texts.badRecord);
  return OnTable(env, client, path.c_str(), errorValue, userInfo,
                 [&](FenClient* c, Inode* t) { return call(c, t, record); });
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_removetableupstream(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jbyteArray jdesc, jobject errorValue,
    jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    static constexpr RecordTexts kTexts{
        "RemoveTableUpstream failed, could not get path name ",
        "RemoveTableUpstream failed, could not get TableUpstreamDesc",
        "RemoveTableUpstream failed: TableUpstreamDesc could not be parsed."};
    return WithRecord<TableUpstreamDesc>(env, client, jtpath, jdesc, errorValue, userInfo, kTexts,
                                         [](FenClient* c, Inode* t, const TableUpstreamDesc& desc) {
                                           return c->RemoveTableUpstream(t->primaryFid(), desc);
                                         });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_addtableupstream(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jbyteArray jdesc, jobject errorValue,
    jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    static constexpr RecordTexts kTexts{
        "AddTableUpstream failed, could not get path name ",
        "AddTableUpstream failed, could not get TableUpstreamDesc",
        "AddTableUpstream failed, TableUpstreamDesc could not be parsed."};
    return WithRecord<TableUpstreamDesc>(
        env, client, jtpath, jdesc, errorValue, userInfo, kTexts,
        [](FenClient* c, Inode* t, const TableUpstreamDesc& desc) {
          uint64_t version = 0;
          return Refreshed(c, t, c->AddTableUpstream(t->primaryFid(), desc, &version), version);
        });
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_listtableupstreams(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jtpath, errorValue,
                      "ListtableUpstreams failed, could not get path name ");
    if (!path.ok()) return nullptr;
    return Answer<TableUpstreamListResponse>(
        env, client, path, errorValue, userInfo,
        [](FenClient* c, Inode* t, TableUpstreamListResponse* r) {
          return c->ListTableUpstreams(t->primaryFid(), r);
        });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_removetablereplica(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jbyteArray jdesc, jobject errorValue,
    jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    static constexpr RecordTexts kTexts{
        "RemoveTableReplica failed, could not get path name ",
        "RemoveTableReplica failed, could not get TableReplicaDesc",
        "RemoveTableReplica failed: TableReplicaDesc could not be parsed."};
    return WithRecord<TableReplicaDesc>(env, client, jtpath, jdesc, errorValue, userInfo, kTexts,
                                        [](FenClient* c, Inode* t, const TableReplicaDesc& desc) {
                                          return c->RemoveTableReplica(t->primaryFid(), desc);
                                        });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_edittablereplica(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jstring jcname, jstring jrpath,
    jboolean allowAllCfs, jbyteArray jdesc, jobject errorValue, jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    TablePathArg path(env, client, jtpath, errorValue,
                      "EditTableReplica failed, could not get path name ");
    if (!path.ok()) return 0;
    if (jdesc == nullptr) {
      return Refuse(env, errorValue, "EditTableReplica failed, could not get TableReplicaDesc");
    }
    jni::ScopedUtfChars cname(env, jcname);
    jni::ScopedUtfChars rpath(env, jrpath);
    if (cname.failed() || rpath.failed()) env->ExceptionClear();
    if (cname.c_str() == nullptr || rpath.c_str() == nullptr) {
      return Refuse(env, errorValue,
                    "EditTableReplica failed, either clustername or replica-path not provided");
    }
    TableReplicaDesc desc;
    if (!ParseJavaBytes(env, jdesc, &desc)) {
      return Refuse(env, errorValue,
                    "EditTableReplica failed, TableReplicaDesc could not be parsed.");
    }
    return OnTable(env, client, path.c_str(), errorValue, userInfo, [&](FenClient* c, Inode* t) {
      uint64_t version = 0;
      const int err = c->EditTableReplica(t->primaryFid(), cname.c_str(), rpath.c_str(),
                                          allowAllCfs == JNI_TRUE, desc, &version);
      return Refreshed(c, t, err, version);
    });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_addtablereplica(JNIEnv* env, jobject,
                                                                       jlong client, jstring jtpath,
                                                                       jbyteArray jdesc,
                                                                       jobject errorValue,
                                                                       jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    static constexpr RecordTexts kTexts{
        "AddTableReplica failed, could not get path name ",
        "AddTableReplica failed, could not get TableReplicaDesc",
        "AddTableReplica failed, TableReplicaDesc could not be parsed."};
    return WithRecord<TableReplicaDesc>(
        env, client, jtpath, jdesc, errorValue, userInfo, kTexts,
        [](FenClient* c, Inode* t, const TableReplicaDesc& desc) {
          uint64_t version = 0;
          return Refreshed(c, t, c->AddTableReplica(t->primaryFid(), desc, &version), version);
        });
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_listtablereplicas(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jboolean wantStats, jboolean refreshNow,
    jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jtpath, errorValue,
                      "ListtableReplicas failed, could not get path name ");
    if (!path.ok()) return nullptr;
    return Answer<TableReplicaListResponse>(
        env, client, path, errorValue, userInfo,
        [&](FenClient* c, Inode* t, TableReplicaListResponse* r) {
          return c->ListTableReplicas(t->primaryFid(), wantStats == JNI_TRUE,
                                      refreshNow == JNI_TRUE, r);
        });
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_gettableattr(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jobject errorValue, jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jtpath, errorValue,
                      "ListTableAttr failed, could not get path name ");
    if (!path.ok()) return nullptr;
    return Answer<GetTableSchemaResponse>(env, client, path, errorValue, userInfo,
                                          [](FenClient* c, Inode* t, GetTableSchemaResponse* r) {
                                            const int err =
                                                c->GetTableAttr(&t->primaryFid(), false, r);
                                            if (err == 0 && r->has_attr())
                                              t->setTableAttrIfAbsent(r->attr());
                                            return err;
                                          });
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_modifytableattr(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jbyteArray jattr, jbyteArray jaces,
    jboolean genUuid, jobject errorValue, jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    TablePathArg path(env, client, jtpath, errorValue,
                      "ModifyTableAttr failed, could not get path name ");
    if (!path.ok()) return 0;
    if (jattr == nullptr) {
      return Refuse(env, errorValue, "ModifyTableAttr failed, could not get AttrNameValue");
    }
    TableAttr attr;
    if (!ParseJavaBytes(env, jattr, &attr)) {
      return Refuse(env, errorValue, "ModifyTableAttr failed, Attr could not be parsed.");
    }
    // The access-control entries may be left out: an empty record.
    TableAces aces;
    if (jaces != nullptr && !ParseJavaBytes(env, jaces, &aces)) {
      return Refuse(env, errorValue, "ModifyTableAttr failed, Aces could not be parsed.");
    }
    return OnTable(env, client, path.c_str(), errorValue, userInfo, [&](FenClient* c, Inode* t) {
      uint64_t version = 0;
      const int err =
          c->ModifyTableAttr(t->primaryFid(), &attr, &aces, genUuid == JNI_TRUE, &version);
      return Refreshed(c, t, err, version);
    });
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_listcolumnfamily(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jboolean wantAces, jobject errorValue,
    jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jtpath, errorValue,
                      "ListColumnFamily failed, could not get path name ");
    if (!path.ok()) return nullptr;
    if (wantAces == JNI_TRUE) {
      return Answer<ColumnFamilyScanResponse>(
          env, client, path, errorValue, userInfo,
          [](FenClient* c, Inode* t, ColumnFamilyScanResponse* r) {
            return c->ListColumnFamily(t->primaryFid(), true, r);
          });
    }
    jbyteArray out = nullptr;
    OnTable(env, client, path.c_str(), errorValue, userInfo, [&](FenClient* c, Inode* t) {
      size_t len = 0;
      char* bytes = nullptr;
      const int err = TableStateOf(t)->GetSerializedSchemaBytes(c, &len, &bytes);
      if (len > 0) {
        out = jni::NewByteArray(env, bytes, len);
        delete[] bytes;
      }
      // A schema of no bytes is no result and no error.
      return len > 0 ? 0 : err;
    });
    return out;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_deletecolumnfamily(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jstring jcfname, jobject errorValue,
    jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    TablePathArg path(env, client, jtpath, errorValue,
                      "DeleteColumnFamily failed, could not get path name ");
    if (!path.ok()) return 0;
    jni::ScopedUtfChars cf(env, jcfname);
    if (cf.failed()) env->ExceptionClear();
    if (cf.c_str() == nullptr) {
      return Refuse(env, errorValue, "DeleteColumnFamily failed, could not get column name ");
    }
    return OnTable(env, client, path.c_str(), errorValue, userInfo, [&](FenClient* c, Inode* t) {
      return apiCommonDeleteColumnFamily(c, &t->primaryFid(), cf.c_str());
    });
  });
}

namespace {

// Creating and changing a family take the same inputs.
int FamilyChange(JNIEnv* env, jlong client, jstring jtpath, jstring jcfname, jbyteArray jattr,
                 jobject errorValue, jobject userInfo, const char* noPath, const char* noName,
                 const char* noAttr, const char* badAttr,
                 int (*change)(FenClient*, const FidMsg*, const char*, const ColumnFamilyAttr*)) {
  TablePathArg path(env, client, jtpath, errorValue, noPath);
  if (!path.ok()) return EINVAL;
  jni::ScopedUtfChars cf(env, jcfname);
  if (cf.failed()) env->ExceptionClear();
  if (cf.c_str() == nullptr) return Refuse(env, errorValue, noName);
  if (jattr == nullptr) return Refuse(env, errorValue, noAttr);
  ColumnFamilyAttr attr;
  if (!ParseJavaBytes(env, jattr, &attr)) return Refuse(env, errorValue, badAttr);
  return OnTable(env, client, path.c_str(), errorValue, userInfo, [&](FenClient* c, Inode* t) {
    return change(c, &t->primaryFid(), cf.c_str(), &attr);
  });
}

}  // namespace

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_modifycolumnfamily(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jstring jcfname, jbyteArray jattr,
    jobject errorValue, jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    return FamilyChange(env, client, jtpath, jcfname, jattr, errorValue, userInfo,
                        "ModifyColumnFamily failed, could not get path name ",
                        "ModifyColumnFamily failed, could not get column name ",
                        "ModifyColumnFamily failed, could not get SchemaFamily",
                        "ModifyColumnFamily failed, schemaFamily could not be parsed.",
                        apiCommonModifyColumnFamily);
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_TyrnClient_createcolumnfamily(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jstring jcfname, jbyteArray jattr,
    jobject errorValue, jobject userInfo) {
  jni::Guarded(env, 0, [&] {
    return FamilyChange(env, client, jtpath, jcfname, jattr, errorValue, userInfo,
                        "CreateColumnFamily failed, could not get path name ",
                        "CreateColumnFamily failed, could not get column name ",
                        "CreateColumnFamily failed, could not get SchemaFamily",
                        "CreateColumnFamily failed, schemaFamily could not be parsed.",
                        apiCommonCreateColumnFamily);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_gettablets(
    JNIEnv* env, jobject, jlong client, jstring jtpath, jbyteArray jstkey, jobject errorValue,
    jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr}, [&]() -> jbyteArray {
    TablePathArg path(env, client, jtpath, errorValue,
                      "GetTablets failed, could not get path name");
    if (!path.ok()) return nullptr;
    if (jstkey == nullptr) {
      Refuse(env, errorValue, "GetTablets failed, could not get start key");
      return nullptr;
    }
    const jsize n = env->GetArrayLength(jstkey);
    std::string key(static_cast<size_t>(n), '\0');
    env->GetByteArrayRegion(jstkey, 0, n, reinterpret_cast<jbyte*>(key.data()));
    constexpr int kTablets = 50;
    return Answer<TabletLookupResponse>(env, client, path, errorValue, userInfo,
                                        [&](FenClient* c, Inode* t, TabletLookupResponse* r) {
                                          const int err = c->GetTabletsRPC(
                                              t, StringRef(key.data(), key.size()), kTablets, r);
                                          return err != 0 ? err : r->status();
                                        });
  });
}

}  // extern "C"

}  // namespace tyrn::fs
