#include "fs/client/vardel/cc/vardelclient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/options.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kBuckets = 127;
constexpr int kWriterThreads = 64;
constexpr size_t kTracedNameLen = 64;
// Starts a path that names its cluster.
constexpr char clusterfullpathprefix[] = "/tyrn/";
constexpr size_t kClusterPrefixLen = sizeof(clusterfullpathprefix) - 1;

// Process-wide state; never destroyed, so that exit is quiet.
struct ProcessState {
  Mutex vardelInitMutex;
  std::atomic<FenClient*> vardelDefaultFenClient{nullptr};
  int vardelFenClientRefCnt GUARDED_BY(vardelInitMutex) = 0;
  std::atomic<VardelLastCloseHook> lastCloseHook{nullptr};
  // The prefix is read by name normalisation on any thread, so it has a
  // lock of its own that nothing is taken under.
  Mutex prefixMutex;
  std::string vardelDefaultClusterPrefix GUARDED_BY(prefixMutex);
};

ProcessState& State() {
  static ProcessState* s = new ProcessState;
  return *s;
}

// The layout's texts are defaults that the message library makes on first
// read, behind a guard that race detection cannot see. Reading each once
// here, inside the record's own one-time set-up, makes them before any
// other thread can read them.
size_t ReadEveryText(const VardelInternalDefaults& d) {
  size_t total = 0;
  total += d.cftopicmeta().size();
  total += d.cfmessages().size();
  total += d.cfcursors().size();
  total += d.cffeedassigns().size();
  total += d.keyprefixfeedid().size();
  total += d.keyfmtfeedid().size();
  total += d.keyfmtseq().size();
  total += d.keyseqinfinity().size();
  total += d.keyfmttopicuniq().size();
  total += d.keyprefixtopicmeta().size();
  total += d.keyprefixtopicmetaend().size();
  total += d.hattrisvardeltable().size();
  total += d.hattrautocreatetopics().size();
  total += d.hattrdefaultpartitions().size();
  total += d.keycursorprefix().size();
  total += d.keycursorprefixend().size();
  total += d.keyprefixgroup().size();
  total += d.keyprefixlistener().size();
  total += d.keyfmtlistenerlen().size();
  total += d.keyprefixtopicname().size();
  total += d.ftopicuniq().size();
  total += d.ftopicupdateseq().size();
  total += d.ftopicisdeleted().size();
  total += d.ftopicfeedids().size();
  total += d.ftopicupdateseqwithv().size();
  total += d.ftopicisdeletedwithv().size();
  total += d.ftopicuniqwithv().size();
  total += d.ftopicfeedidswithv().size();
  total += d.fmsgslist().size();
  total += d.fmsgskey().size();
  total += d.fmsgsvalue().size();
  total += d.fmsgsprod().size();
  total += d.fmsgscount().size();
  total += d.fcursor().size();
  total += d.ftimestamp().size();
  total += d.keyassignprefix().size();
  total += d.keyassignprefixend().size();
  total += d.fassignseqnumwithv().size();
  total += d.fassignseqnum().size();
  total += d.fassignfeeds().size();
  total += d.fassignfeedswithv().size();
  return total;
}

const VardelInternalDefaults* ProcessDefaults() {
  static const VardelInternalDefaults* d = [] {
    auto* r = new VardelInternalDefaults;
    (void)ReadEveryText(*r);
    return r;
  }();
  return d;
}

StringRef* OwnedName(const char* data, size_t len) {
  auto* r = new StringRef;
  r->CopyMem(StringRef(data, len), nullptr);
  return r;
}

void FreeName(const StringRef* r) {
  if (r == nullptr) return;
  const_cast<StringRef*>(r)->FreeCopy();
  delete r;
}

std::string Printable(const StringRef& s) {
  char buf[kTracedNameLen];
  return DumpPrintableString(s, buf, sizeof(buf));
}

}  // namespace

const VardelInternalDefaults* VardelDefaults() { return ProcessDefaults(); }

const VardelKeyFormat* VardelProcessKeyFormat() {
  static const VardelKeyFormat* f = new VardelKeyFormat(ProcessDefaults());
  return f;
}

void SetVardelLastCloseHook(VardelLastCloseHook hook) { State().lastCloseHook.store(hook); }

// ---- Streams ----

VardelStreamInfo::VardelStreamInfo(const StringRef& normalizedName, Inode* inode, FenClient* client)
    : inode_(inode), fenclient_(client) {
  streamName_.CopyMem(normalizedName, nullptr);
}

VardelStreamInfo::~VardelStreamInfo() {
  streamName_.FreeCopy();
  if (inode_ != nullptr) fenclient_->Close(inode_, true);
}

void VardelStreamInfo::Unref(uint32_t n) {
  if (refCount_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
}

// ---- Construction and close ----

VardelClient::VardelClient(const VardelConfig* config, int magic, JNIEnv* env)
    : VardelMagic(magic),
      defaults_((ProcessDefaults(), std::make_unique<VardelInternalDefaults>())),
      keyFormat_(std::make_unique<VardelKeyFormat>(defaults_.get())) {
  if (config != nullptr) config_ = *config;
  {
    MutexLock l(&openStreamMutex_);
    openStreams_ = std::make_unique<NameTable>(kBuckets, VardelStrRefHashFunction, StringRefEquals);
    openFids_ = std::make_unique<FidTable>(kBuckets, VardelHashFid, FidEquals);
    openFenClients_ =
        std::make_unique<ClusterTable>(kBuckets, VardelStrRefHashFunction, StringRefEquals);
  }
  ProcessState& ps = State();
  // Start-up and counting share one hold, so that an object made while the
  // last one closes either sees the old state or builds it anew.
  MutexLock l(&ps.vardelInitMutex);
  SetClientOptions(env, config_.rpcTimeout_, config_.hardMount_);
  ps.vardelFenClientRefCnt++;
  (void)VardelProcessKeyFormat();
}

VardelClient::~VardelClient() {
  if (!closed_) CloseClient(nullptr);
}

void VardelClient::SetClientOptions(JNIEnv* env, int rpcTimeout, bool hardMount) {
  ProcessState& ps = State();
  if (ps.vardelDefaultFenClient.load() != nullptr) return;
  const bool skipSiteOptions = false;
  SetDBClientOptions(env, nullptr, kWriterThreads, 0, rpcTimeout, &hardMount, &skipSiteOptions);
  FenClient* client = connectTyrnDBClusterDefault(nullptr);
  const char* name = getDefaultClusterName();
  if (name == nullptr) return;
  {
    MutexLock l(&openStreamMutex_);
    const StringRef key(name, std::strlen(name));
    if (openFenClients_->Lookup(&key) == nullptr) {
      openFenClients_->Insert(OwnedName(name, key.size()), client);
    }
  }
  if (client == nullptr) return;
  std::string prefix = std::string(clusterfullpathprefix) + name;
  TRACE(StreamsClient, Info, "Opening default cluster (%s) prefix (%s) fenclient (%p)", name,
        prefix.c_str(), static_cast<void*>(client));
  {
    MutexLock p(&ps.prefixMutex);
    ps.vardelDefaultClusterPrefix = std::move(prefix);
  }
  ps.vardelDefaultFenClient.store(client);
}

void VardelClient::CloseClient(JNIEnv* env) {
  if (closed_) return;
  closed_ = true;
  std::vector<VardelStreamInfo*> dropped;
  {
    MutexLock l(&openStreamMutex_);
    for (NameTable::Iterator it(openStreams_.get()); it.IsValid(); it.Next()) {
      VardelStreamInfo* s = it.Value();
      if (s->fidKey_ != nullptr) {
        openFids_->Remove(s->fidKey_);
        delete s->fidKey_;
        s->fidKey_ = nullptr;
      }
      dropped.push_back(s);
    }
    openStreams_.reset();
    openFids_.reset();
    for (ClusterTable::Iterator it(openFenClients_.get()); it.IsValid(); it.Next()) {
      FreeName(it.Key());
    }
    openFenClients_.reset();
  }
  // Closing an inode flushes it: outside the lock.
  for (VardelStreamInfo* s : dropped) s->Unref();

  ProcessState& ps = State();
  MutexLock l(&ps.vardelInitMutex);
  if (--ps.vardelFenClientRefCnt > 0) return;
  if (VardelLastCloseHook hook = ps.lastCloseHook.load(); hook != nullptr) hook(env);
  ps.vardelDefaultFenClient.store(nullptr);
  MutexLock p(&ps.prefixMutex);
  ps.vardelDefaultClusterPrefix.clear();
  ps.vardelDefaultClusterPrefix.shrink_to_fit();
}

FenClient* VardelClient::GetDefaultFenClient(JNIEnv* /*env*/) {
  return State().vardelDefaultFenClient.load();
}

void VardelClient::GetDefaultClusterPrefixInfo(const char** prefix, unsigned* size) {
  ProcessState& ps = State();
  MutexLock p(&ps.prefixMutex);
  *prefix = ps.vardelDefaultClusterPrefix.data();
  *size = static_cast<unsigned>(ps.vardelDefaultClusterPrefix.size());
}

// ---- Names ----

unsigned VardelClient::GetIndexOfStreamPath(const StringRef& name) {
  const std::string_view n = name.view();
  if (n.size() <= kClusterPrefixLen || n.substr(0, kClusterPrefixLen) != clusterfullpathprefix)
    return 0;
  const size_t slash = n.find('/', kClusterPrefixLen);
  return slash == std::string_view::npos ? 0 : static_cast<unsigned>(slash);
}

void VardelClient::GetNormalizedStreamName(const StringRef& name, StringRef* out) {
  *out = name;
  ProcessState& ps = State();
  MutexLock p(&ps.prefixMutex);
  const std::string_view prefix = ps.vardelDefaultClusterPrefix;
  const std::string_view n = name.view();
  if (prefix.empty() || n.size() <= prefix.size() + 1) return;
  if (n.substr(0, prefix.size()) != prefix || n[prefix.size()] != '/') return;
  *out = StringRef(name.data() + prefix.size(), name.size() - prefix.size());
}

FenClient* VardelClient::LookupOrAddClusterLocked(const char* path) {
  char* cluster = parseClusterName(path);
  if (cluster == nullptr) return nullptr;
  const StringRef key(cluster, std::strlen(cluster));
  FenClient* client = openFenClients_->Lookup(&key);
  if (client == nullptr) {
    client = connectCluster(cluster);
    if (client != nullptr) {
      TRACE(StreamsClient, Info, "Open cluster (%s) fenclient (%p)", cluster,
            static_cast<void*>(client));
      // Shadows an entry without a client (a default cluster that could not
      // be connected); both keys are freed at close.
      openFenClients_->Insert(OwnedName(cluster, key.size()), client);
    } else {
      TRACE(StreamsClient, Err, "Cannot open cluster, %s", cluster);
    }
  }
  std::free(cluster);
  return client;
}

FenClient* VardelClient::StreamClusterClient(const char* streamName) {
  const std::string name(streamName != nullptr ? streamName : "");
  MutexLock l(&openStreamMutex_);
  return openFenClients_ != nullptr ? LookupOrAddClusterLocked(name.c_str()) : nullptr;
}

// ---- Opening streams ----

int VardelClient::OpenStream(const StringRef& streamName, bool canCache, VardelStreamInfo** out,
                             int* tableErr) {
  *out = nullptr;
  if (streamName.empty()) return EINVAL;
  StringRef normalized;
  GetNormalizedStreamName(streamName, &normalized);
  const std::string path(streamName.view());
  FenClient* client;
  {
    MutexLock l(&openStreamMutex_);
    if (openStreams_ == nullptr) return EINVAL;
    if (VardelStreamInfo* cached = openStreams_->Lookup(&normalized); cached != nullptr) {
      cached->Ref();
      *out = cached;
      return 0;
    }
    client = LookupOrAddClusterLocked(path.c_str());
    if (client == nullptr) return EINVAL;
  }
  const char* inCluster = path.c_str() + GetIndexOfStreamPath(streamName);
  TRACE(StreamsClient, Info, "Opening stream with path %s, fenclient (%p)", inCluster,
        static_cast<void*>(client));
  int err = 0;
  Inode* inode = client->OpenTable(inCluster, nullptr, &err);
  if (inode == nullptr) {
    TRACE(StreamsClient, Err, "%s does not exist", path.c_str());
    if (tableErr != nullptr) *tableErr = err < 0 ? -err : err;
    return EINVAL;
  }
  if (!inode->vardel(client)) {
    TRACE(StreamsClient, Err, "%s is not a stream, cannot open", path.c_str());
    client->Close(inode, true);
    return EINVAL;
  }
  VardelStreamInfo* fresh = new VardelStreamInfo(normalized, inode, client);
  VardelStreamInfo* loser = nullptr;
  {
    MutexLock l(&openStreamMutex_);
    if (!canCache || openStreams_ == nullptr) {
      *out = fresh;
      return 0;
    }
    if (VardelStreamInfo* cached = openStreams_->Lookup(&normalized); cached != nullptr) {
      TRACE(StreamsClient, Info, "Another thread opened %s, deleting the new one", path.c_str());
      loser = fresh;
      cached->Ref();
      *out = cached;
    } else {
      openStreams_->Insert(&fresh->streamName_, fresh);
      const FidMsg& fid = inode->primaryFid();
      if (openFids_->Lookup(&fid) == nullptr) {
        fresh->fidKey_ = new FidMsg(fid);
        openFids_->Insert(fresh->fidKey_, &fresh->streamName_);
      }
      fresh->Ref();
      *out = fresh;
    }
  }
  if (loser != nullptr) loser->Unref();
  return 0;
}

void VardelClient::CloseStream(VardelStreamInfo* stream, int err) {
  if (stream == nullptr) return;
  bool evicted = false;
  if (err == ESTALE || err == -ESTALE) {
    MutexLock l(&openStreamMutex_);
    if (openStreams_ != nullptr && openStreams_->Lookup(&stream->streamName_) == stream) {
      openStreams_->Remove(&stream->streamName_);
      if (stream->fidKey_ != nullptr) {
        openFids_->Remove(stream->fidKey_);
        delete stream->fidKey_;
        stream->fidKey_ = nullptr;
      }
      evicted = true;
    }
  }
  // The caller's reference, and the cache's when it was evicted.
  stream->Unref(evicted ? 2u : 1u);
}

bool VardelClient::LookupFidUnlocked(const FidMsg& fid, std::string* name) {
  if (openFids_ == nullptr) return false;
  const StringRef* found = openFids_->Lookup(&fid);
  if (found == nullptr) return false;
  name->assign(found->data(), found->size());
  return true;
}

bool VardelClient::LookupFid(const FidMsg& fid, std::string* name) {
  MutexLock l(&openStreamMutex_);
  return LookupFidUnlocked(fid, name);
}

int VardelClient::GetStreamInodeAndDefaults(const StringRef& name, bool canCache,
                                            VardelStreamInfo** stream, int* familyId,
                                            bool* autoCreate, int* defaultPartitions) {
  VardelStreamInfo* s = nullptr;
  int err = OpenStream(name, canCache, &s);
  if (stream != nullptr) *stream = s;
  if (err != 0) {
    TRACE(StreamsClient, Err, "OpenStream for stream %s failed with err %d",
          Printable(name).c_str(), err);
    return err;
  }
  GetTableSchemaResponse schema;
  err = s->fenclient_->GetTableAttr(&s->inode_->primaryFid(), false, &schema);
  const std::string tableName = s->inode_->Name();
  if (err != 0) {
    TRACE(StreamsClient, Err, "GetTableAttr() for inode %s failed %d", tableName.c_str(), err);
  } else if (!schema.has_attr() || !schema.attr().isvardeltable()) {
    TRACE(StreamsClient, Err, "File %s is not a vardel table", tableName.c_str());
    err = EINVAL;
  } else {
    int id = 0;
    const std::string& family = defaults_->cftopicmeta();
    err = TableStateOf(s->inode_)->GetFamilyId(s->fenclient_, family.c_str(), &id);
    if (err != 0) {
      TRACE(StreamsClient, Err, "GetFamilyId() for stream %s family %s failed with err %d",
            Printable(name).c_str(), family.c_str(), err);
    } else {
      const VardelTableAttr& va = schema.attr().vardelattr();
      if (familyId != nullptr) *familyId = id;
      if (autoCreate != nullptr) *autoCreate = va.autocreatetopics();
      if (defaultPartitions != nullptr) *defaultPartitions = va.defaultnumfeedspertopic();
    }
  }
  if (stream == nullptr) CloseStream(s, err);
  return err;
}

// ---- The meta server ----

int VardelClient::FirstTablet(const StringRef& name, bool forBinding, FidMsg* fid,
                              FenClient** client) {
  VardelStreamInfo* s = nullptr;
  int err = OpenStream(name, true, &s);
  if (err != 0) return err;
  TabletEntry te;
  err = TableStateOf(s->inode_)->GetTabletEntry(s->fenclient_, StringRef(), &te, false);
  if (err != 0 && forBinding) {
    TRACE(StreamsClient, Err, "GetTabletEntry in FindMetaServerId failed with error %d", err);
  } else if (err != 0) {
    TRACE(StreamsClient, Err, "GetTabletEntry failed with error %d", err);
  } else {
    *fid = te.fid_;
    *client = s->fenclient_;
  }
  CloseStream(s, err);
  return err;
}

int VardelClient::GetMetaServerTablet(const StringRef& name, FidMsg* fid) {
  FenClient* client = nullptr;
  return FirstTablet(name, false, fid, &client);
}

int VardelClient::FindMetaServerBinding(const StringRef& name, RpcBinding** binding) {
  FenClient* client = nullptr;
  FidMsg fid;
  const int err = FirstTablet(name, true, &fid, &client);
  return err != 0 ? err : client->GetMasterServerId(fid, binding);
}

int VardelClient::VardelSubscriptionRequest(const StringRef& name, SubscriptionRequest* req,
                                            SubscriptionResponse* resp) {
  VardelStreamInfo* s = nullptr;
  int err = OpenStream(name, true, &s);
  if (err != 0) return err;
  err = s->fenclient_->VardelSubscription(s->inode_, StringRef(), req, resp);
  CloseStream(s, err);
  return err;
}

int VardelClient::VardelSubscriptionAck(const StringRef& name, SubscriptionUpdateAck* ack) {
  VardelStreamInfo* s = nullptr;
  int err = OpenStream(name, true, &s);
  if (err != 0) return err;
  err = s->fenclient_->VardelSubscriptionAck(s->inode_, StringRef(), ack);
  CloseStream(s, err);
  return err;
}

}  // namespace tyrn::fs
