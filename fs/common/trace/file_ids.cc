#include "fs/common/trace/file_ids.h"

#include <array>

namespace tyrn::fs {

namespace {

constexpr std::array<const char*, FileId::Total + 1> MakeFileIdTable() {
  std::array<const char*, FileId::Total + 1> t{};
  for (auto& row : t) row = "";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TABLE_CC] = "fs/client/fileclient/cc/table";
  t[FileId::FS_CLIENT_FILECLIENT_CC_FIDMAP_CC] = "fs/client/fileclient/cc/fidmap";
  t[FileId::FS_CLIENT_FILECLIENT_CC_SHMEM_CC] = "fs/client/fileclient/cc/shmem";
  t[FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC] = "fs/client/fileclient/cc/cidcache";
  t[FileId::FS_CLIENT_FILECLIENT_CC_JNI_COMMON_CC] = "fs/client/fileclient/cc/jni_common";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_RESULT_CC] = "fs/client/fileclient/cc/tyrn_jni_result";
  t[FileId::FS_CLIENT_FILECLIENT_CC_INODE_CC] = "fs/client/fileclient/cc/inode";
  t[FileId::FS_CLIENT_FILECLIENT_CC_BULKLOADER_CC] = "fs/client/fileclient/cc/bulkloader";
  t[FileId::FS_CLIENT_FILECLIENT_CC_FIDCACHE_CC] = "fs/client/fileclient/cc/fidcache";
  t[FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC] = "fs/client/fileclient/cc/client";
  t[FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC] = "fs/client/fileclient/cc/dbclient";
  t[FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC] = "fs/client/fileclient/cc/writebuf";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBDB_DBAPI_CC] = "fs/client/fileclient/cc/libdb/dbapi";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_CC] = "fs/client/fileclient/cc/libhdfs/api";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC] =
      "fs/client/fileclient/cc/libhdfs/api_support";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FCCLUSTERCONF_CC] =
      "fs/client/fileclient/cc/fcclusterconf";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC] =
      "fs/client/fileclient/cc/libhdfs/fuse_support";
  t[FileId::FS_CLIENT_FILECLIENT_CC_SCANNER_CC] = "fs/client/fileclient/cc/scanner";
  t[FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC] = "fs/client/fileclient/cc/putbuffer";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TABLETCACHE_CC] = "fs/client/fileclient/cc/tabletcache";
  t[FileId::FS_CLIENT_FILECLIENT_CC_WRITEQUEUE_CC] = "fs/client/fileclient/cc/writequeue";
  t[FileId::FS_COMMON_GTRACELEVEL_CC] = "fs/common/gtracelevel";
  t[FileId::FS_COMMON_LZF_CC] = "fs/common/lzf";
  t[FileId::FS_COMMON_FILEIDS_CC] = "fs/common/fileids";
  t[FileId::FS_COMMON_COMPRESSION_CC] = "fs/common/compression";
  t[FileId::FS_COMMON_TRACE_CC] = "fs/common/trace";
  t[FileId::FS_COMMON_MODULES_CC] = "fs/common/modules";
  t[FileId::FS_COMMON_STATS_CC] = "fs/common/stats";
  t[FileId::FS_COMMON_GTRACE_CC] = "fs/common/gtrace";
  t[FileId::FS_RPC_DISPATCH_CC] = "fs/rpc/dispatch";
  t[FileId::FS_RPC_RPCBINDING_CC] = "fs/rpc/rpcbinding";
  t[FileId::FS_RPC_RPCTHR_CC] = "fs/rpc/rpcthr";
  t[FileId::FS_RPC_RPCSERVER_CC] = "fs/rpc/rpcserver";
  t[FileId::FS_RPC_RPCSERVER_SELECT_CC] = "fs/rpc/rpcserver-select";
  t[FileId::FS_RPC_RPCJNI_CC] = "fs/rpc/rpcjni";
  t[FileId::FS_RPC_RPCSERVER_EPOLL_CC] = "fs/rpc/rpcserver-epoll";
  t[FileId::FS_SERVER_DB_SPILL_CC] = "db/spill";
  t[FileId::FS_SERVER_DB_SPILLWRITER_CC] = "db/spillwriter";
  t[FileId::FS_SERVER_DB_LDB_TABLEWRITER_CC] = "db/ldb/tablewriter";
  t[FileId::FS_CLIENT_FILECLIENT_CC_JNI_KVSTORECLIENT_CC] =
      "fs/client/fileclient/cc/jni_KvStoreClient";
  t[FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC] =
      "fs/client/fileclient/cc/jni_TyrnTableTools";
  t[FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC] = "fs/client/fileclient/cc/jni_TyrnClient";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_INC_H] = "fs/client/fileclient/cc/tyrn_jni_inc";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_KV_H] = "fs/client/fileclient/cc/tyrn_jni_kv";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_COMMON_H] = "fs/client/fileclient/cc/tyrn_jni_common";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_PUT_H] = "fs/client/fileclient/cc/tyrn_jni_put";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_COMMON_CC] = "fs/client/fileclient/cc/tyrn_c_common";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_CF_H] = "fs/client/fileclient/cc/tyrn_c_cf";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_KV_H] = "fs/client/fileclient/cc/tyrn_c_kv";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_RC_H] = "fs/client/fileclient/cc/tyrn_c_rc";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_RESULT_H] = "fs/client/fileclient/cc/tyrn_c_result";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_RESULT_CC] = "fs/client/fileclient/cc/tyrn_c_result";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_ROWCOL_CF_H] =
      "fs/client/fileclient/cc/tyrn_c_rowcol_cf";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC] = "fs/client/fileclient/cc/tyrn_c_filter";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTSER_CC] = "fs/client/fileclient/cc/tyrn_c_filtser";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_THREAD_POOL_CC] =
      "fs/client/fileclient/cc/tyrn_thread_pool";
  t[FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC] = "fs/client/fileclient/cc/api_common";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_COLDESC_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_coldesc";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_CONNECTION_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_connection";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_GET_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_get";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_INTERNALS_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_internals";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_MUTATIONS_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_mutations";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_RESULT_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_result";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_SCANNER_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_scanner";
  t[FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_LOG_CC] =
      "fs/client/fileclient/cc/libhbase/tydb_log";
  t[FileId::FS_CLIENT_FILECLIENT_CC_READ_AHEAD_CC] = "fs/client/fileclient/cc/read_ahead";
  t[FileId::FS_COMMON_ROWFMT_DOCKEYVALUE_CC] = "fs/common/rowfmt/dockeyvalue";
  t[FileId::FS_COMMON_ROWFMT_DOCUMENT_CC] = "fs/common/rowfmt/document";
  t[FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC] = "fs/client/fileclient/cc/jsonops";
  t[FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_GET_H] = "fs/client/fileclient/cc/tyrn_jni_get";
  t[FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFERCONTROLLER_CC] =
      "fs/client/fileclient/cc/putbuffercontroller";
  t[FileId::FS_CLIENT_VARDEL_BUFFERPOOL_CC] = "fs/client/vardel/cc/producer/bufferpool";
  t[FileId::FS_CLIENT_VARDEL_VARDELCLIENT_CC] = "fs/client/vardel/cc/vardelclient";
  t[FileId::FS_CLIENT_VARDEL_VARDELPRODUCER_CC] = "fs/client/vardel/cc/producer/vardelproducer";
  t[FileId::FS_CLIENT_VARDEL_SENDBUFFER_CC] = "fs/client/vardel/cc/producer/vardelsendbuffer";
  t[FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC] = "fs/client/vardel/cc/listener/messagefetcher";
  t[FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC] = "fs/client/vardel/cc/listener/listenerimpl";
  t[FileId::FS_CLIENT_VARDEL_SUBSCRWORKQ_CC] = "fs/client/vardel/cc/listener/subscrworkqueue";
  t[FileId::FS_CLIENT_VARDEL_LISTENERRESULTSET_CC] =
      "fs/client/vardel/cc/listener/listenerresultset";
  t[FileId::FS_CLIENT_VARDEL_LISTENERNATIVEDATA_CC] = "fs/client/vardel/cc/listener/nativedata";
  t[FileId::FS_CLIENT_VARDEL_LISTENERTOPICENTRY_CC] =
      "fs/client/vardel/cc/listener/listenertopicentry";
  t[FileId::FS_CLIENT_VARDEL_PRODUCERRECORD_CC] = "fs/client/vardel/cc/producer/producerrecord";
  t[FileId::FS_CLIENT_VARDEL_JNIPRODUCER_CC] = "fs/client/vardel/cc/producer/jni_producer";
  t[FileId::FS_CLIENT_VARDEL_JNILISTENER_CC] = "fs/client/vardel/cc/listener/jni_listener";
  t[FileId::FS_CLIENT_VARDEL_PRODUCERRECORDJNI_CC] =
      "fs/client/vardel/cc/producer/jni_producerrecord";
  t[FileId::FS_CLIENT_VARDEL_VARDELADMIN_CC] = "fs/client/vardel/cc/admin/vardeladmin";
  t[FileId::FS_CLIENT_VARDEL_JNIADMIN_CC] = "fs/client/vardel/cc/admin/jni_admin";
  t[FileId::FS_CLIENT_VARDEL_PRODUCERRECORDBATCH_CC] =
      "fs/client/vardel/cc/producer/producerrecordbatch";
  t[FileId::FS_CLIENT_VARDEL_FLUSHBUFFER_CC] = "fs/client/vardel/cc/producer/vardelflushbuffer";
  t[FileId::FS_CLIENT_VARDEL_VARDELCONFIG_CC] = "fs/client/vardel/cc/vardelconfig";
  t[FileId::FS_CLIENT_VARDEL_PRODUCERTOPICENTRY_CC] =
      "fs/client/vardel/cc/producer/producertopicentry";
  t[FileId::FS_CLIENT_VARDEL_TOPICFEED_CC] = "fs/client/vardel/cc/vardeltopicfeed";
  t[FileId::FS_CLIENT_STREAMS_COMMON_CC] = "fs/client/vardel/cc/api/streams_common";
  t[FileId::FS_CLIENT_STREAMS_CONSUMER_CC] = "fs/client/vardel/cc/api/streams_consumer";
  t[FileId::FS_CLIENT_VARDEL_JNICLIENT_CC] = "fs/client/vardel/cc/jni_client";
  t[FileId::FS_CLIENT_STREAMS_PRODUCER_CC] = "fs/client/vardel/cc/api/streams_producer";
  t[FileId::FS_CLIENT_VARDEL_JNIREBALANCECALLBACK_CC] =
      "fs/client/vardel/cc/listener/jni_rebalancecallback";
  t[FileId::FS_CLIENT_VARDEL_JNICOMMITCALLBACK_CC] =
      "fs/client/vardel/cc/listener/jni_commitcallback";
  t[FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC] = "fs/client/fileclient/cc/fuse_api";
  t[FileId::FS_CLIENT_FILECLIENT_CC_UIDCACHE_CC] = "fs/client/fileclient/cc/uidcache";
  t[FileId::FS_CLIENT_FUSE_CC_FUSE_CC] = "fs/client/fuse/cc/fuse";
  t[FileId::FS_CLIENT_FUSE_CC_FUSE_OPS_LL_CC] = "fs/client/fuse/cc/fuse_ops_ll";
  t[FileId::FS_CLIENT_FUSE_CC_FUSE_LL_CC] = "fs/client/fuse/cc/fuse_ll";
  t[FileId::FS_CLIENT_FUSE_CC_FUSEMONITOR_CC] = "fs/client/fuse/cc/fusemonitor";
  t[FileId::FS_CLIENT_FUSE_CC_FUSEINO_CC] = "fs/client/fuse/cc/fuseino";
  t[FileId::Total] = "Total";
  return t;
}

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) a++, b++;
  return *a == *b;
}

}  // namespace

extern constexpr std::array<const char*, FileId::Total + 1> FileIdInfo = MakeFileIdTable();
static_assert(SameText(FileIdInfo[FileId::Total], "Total"),
              "the source-file table must end with the row Total");

const char* FileIdPath(unsigned fileId) {
  return fileId < FileIdInfo.size() ? FileIdInfo[fileId] : "";
}

}  // namespace tyrn::fs
