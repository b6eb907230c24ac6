#include "fs/client/fileclient/cc/jni/table/jni_ops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/jni/table/jni_result.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/rowfmt/field_path.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_filters.pb.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_GET_H);

namespace tyrn::fs {

namespace {

using ll = long long;

// Open ends of a time range.
constexpr int64_t kOpenMin = INT64_MIN + 1;
constexpr int64_t kOpenMax = INT64_MAX;

bool ReadCounts(JNIEnv* env, jobject obj, const RCFields& f, RCField field, int n,
                std::vector<jint>* out) {
  jni::ScopedLocalRef<jintArray> a(env, static_cast<jintArray>(env->GetObjectField(obj, f[field])));
  if (n == 0) return true;
  if (a.get() == nullptr || env->GetArrayLength(a.get()) < n) return false;
  out->resize(static_cast<size_t>(n));
  env->GetIntArrayRegion(a.get(), 0, n, out->data());
  return true;
}

// A column's bytes.
std::string ColumnBytes(JNIEnv* env, jobjectArray columns, int i) {
  jni::ScopedLocalRef<jbyteArray> c(
      env, static_cast<jbyteArray>(env->GetObjectArrayElement(columns, i)));
  if (c.get() == nullptr) return std::string();
  std::string s(static_cast<size_t>(env->GetArrayLength(c.get())), '\0');
  env->GetByteArrayRegion(c.get(), 0, static_cast<jsize>(s.size()),
                          reinterpret_cast<jbyte*>(s.data()));
  return s;
}

// The order of JSON column paths; the natives refused paths it does not
// accept.
bool CompareJsonColumns(const std::string& a, const std::string& b) {
  int r = 0;
  rowfmt::JsonFieldNameComparator::Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                           static_cast<uint32_t>(b.size()), &r);
  return r < 0;
}

// JSON projection paths in path order, each dropped when it lies within
// the path kept before it.
void AddJsonPaths(std::vector<std::string> paths, Qualifier* q) {
  std::sort(paths.begin(), paths.end(), CompareJsonColumns);
  const std::string* kept = nullptr;
  for (const std::string& p : paths) {
    if (kept != nullptr) {
      bool within = false;
      int r = 0;
      rowfmt::JsonFieldNameComparator::CanIncludeField(
          p.data(), static_cast<uint32_t>(p.size()), kept->data(),
          static_cast<uint32_t>(kept->size()), &within, &r);
      if (within) continue;
    }
    q->add_qualifiers(p);
    kept = &p;
  }
}

bool PathParses(const std::string& p) {
  int r = 0;
  return rowfmt::JsonFieldNameComparator::Compare(p.data(), static_cast<uint32_t>(p.size()),
                                                  p.data(), static_cast<uint32_t>(p.size()),
                                                  &r) == 0;
}

bool HasArray(JNIEnv* env, jobject obj, jfieldID f) {
  jni::ScopedLocalRef<jobject> a(env, env->GetObjectField(obj, f));
  return a.get() != nullptr;
}

// The filter field's bytes parse (a null or empty array counts as none).
bool FilterParses(JNIEnv* env, jobject obj, jfieldID f) {
  FilterMsg* msg = jniGetFilterMsg(env, obj, f);
  const bool ok = msg != nullptr;
  delete msg;
  return ok;
}

}  // namespace

// ---- Row constraints ----

int CheckRowConstraint(JNIEnv* env, jobject rc, bool isJson) {
  RCFields f;
  if (!f.Bind(env, rc)) return EINVAL;
  const jint numFamilies = env->GetIntField(rc, f[RCField::numFamilies]);
  const jint numColumns = env->GetIntField(rc, f[RCField::numColumns]);
  if (numFamilies < 0 || numColumns < 0 || (numFamilies == 0 && numColumns != 0)) {
    TRACE(JniCommon, Err, "Row constraint of %lld families and %lld columns refused",
          static_cast<ll>(numFamilies), static_cast<ll>(numColumns));
    return EINVAL;
  }
  if (numFamilies == 0) return 0;
  std::vector<jint> perFamily;
  std::vector<jint> families;
  if (!ReadCounts(env, rc, f, RCField::columnsPerFamily, numFamilies, &perFamily) ||
      !ReadCounts(env, rc, f, RCField::families, numFamilies, &families)) {
    TRACE(JniCommon, Err, "Row constraint of %lld families with shorter arrays refused",
          static_cast<ll>(numFamilies));
    return EINVAL;
  }
  int64_t sum = 0;
  for (jint n : perFamily) {
    if (n < 0) return EINVAL;
    sum += n;
  }
  if (sum != numColumns) {
    TRACE(JniCommon, Err, "Row constraint of %lld columns counting %lld refused",
          static_cast<ll>(numColumns), static_cast<ll>(sum));
    return EINVAL;
  }
  if (numColumns == 0) return 0;
  jni::ScopedLocalRef<jobjectArray> columns(
      env, static_cast<jobjectArray>(env->GetObjectField(rc, f[RCField::columns])));
  if (columns.get() == nullptr || env->GetArrayLength(columns.get()) != numColumns) {
    TRACE(JniCommon, Err, "Row constraint of %lld columns with another column array refused",
          static_cast<ll>(numColumns));
    return EINVAL;
  }
  for (jint i = 0; i < numColumns; i++) {
    jni::ScopedLocalRef<jobject> c(env, env->GetObjectArrayElement(columns.get(), i));
    if (c.get() == nullptr) return EINVAL;
    if (isJson && !PathParses(ColumnBytes(env, columns.get(), i))) {
      TRACE(JniCommon, Err, "Row constraint with a bad JSON path (column %lld) refused",
            static_cast<ll>(i));
      return EINVAL;
    }
  }
  return 0;
}

TyrnJniRowConstraint::TyrnJniRowConstraint(JNIEnv* env, jobject rc, bool maxVersions)
    : ApiCommonRowConstraint(maxVersions), jniEnv(env), rowConstraintObj(rc) {
  rcFields.Bind(env, rc);
}

TyrnJniRowConstraint::~TyrnJniRowConstraint() {
  if (rowConstraintObj != nullptr) jniEnv->DeleteLocalRef(rowConstraintObj);
}

void TyrnJniRowConstraint::encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) {
  if (!rcFields.bound()) return;
  JNIEnv* e = jniEnv;
  jobject o = rowConstraintObj;
  if (setMaxVersions) out->set_maxversions(e->GetIntField(o, rcFields[RCField::maxVersions]));
  const jlong minStamp = e->GetLongField(o, rcFields[RCField::minStamp]);
  const jlong maxStamp = e->GetLongField(o, rcFields[RCField::maxStamp]);
  if (minStamp != kOpenMin) out->set_mintimestamp(minStamp);
  if (maxStamp != kOpenMax) out->set_maxtimestamp(maxStamp);
  if (e->GetBooleanField(o, rcFields[RCField::getDeletes]) == JNI_TRUE) out->set_getdeletes(true);
  if (isJson) {
    out->set_idonlyprojection(e->GetBooleanField(o, rcFields[RCField::idOnlyProjection]) ==
                              JNI_TRUE);
    out->set_readallcfs(!isStream &&
                        e->GetBooleanField(o, rcFields[RCField::readAllCfs]) == JNI_TRUE);
  }
  const jint numFamilies = e->GetIntField(o, rcFields[RCField::numFamilies]);
  if (numFamilies <= 0) return;
  std::vector<jint> perFamily;
  std::vector<jint> families;
  if (!ReadCounts(e, o, rcFields, RCField::columnsPerFamily, numFamilies, &perFamily) ||
      !ReadCounts(e, o, rcFields, RCField::families, numFamilies, &families)) {
    return;
  }
  jni::ScopedLocalRef<jobjectArray> columns(
      e, static_cast<jobjectArray>(e->GetObjectField(o, rcFields[RCField::columns])));
  const jint have = columns.get() != nullptr ? e->GetArrayLength(columns.get()) : 0;
  jint col = 0;
  for (jint i = 0; i < numFamilies; i++) {
    Qualifier* q = out->add_qualifiers();
    q->set_family(families[i]);
    std::vector<std::string> paths;
    for (jint j = 0; j < perFamily[i] && col < have; j++, col++) {
      std::string c = ColumnBytes(e, columns.get(), col);
      if (isJson) {
        paths.push_back(std::move(c));
      } else {
        q->add_qualifiers(c);
      }
    }
    if (isJson && !paths.empty()) AddJsonPaths(std::move(paths), q);
  }
}

// ---- Gets ----

int CheckGet(JNIEnv* env, jobject get, bool isJson) {
  GetFields f;
  if (!f.Bind(env, get) || !HasArray(env, get, f[GetField::key]) ||
      !HasArray(env, get, f[GetField::result])) {
    return EINVAL;
  }
  jni::ScopedLocalRef<jobject> rc(env, env->GetObjectField(get, f[GetField::rowConstraint]));
  if (rc.get() == nullptr || CheckRowConstraint(env, rc.get(), isJson) != 0) return EINVAL;
  return FilterParses(env, get, f[GetField::filter]) ? 0 : EINVAL;
}

TyrnJniGet::TyrnJniGet(JNIEnv* env, jobject get) : jniEnv(env), getObj(get) {
  getFieldsInfo.Bind(env, get);
}

TyrnJniGet::~TyrnJniGet() {
  if (getObj != nullptr) jniEnv->DeleteLocalRef(getObj);
}

void TyrnJniGet::setAllocator(uint64_t arena) {
  jniEnv->SetLongField(getObj, getFieldsInfo[GetField::arenaAddr], static_cast<jlong>(arena));
}

ApiCommonRowConstraint* TyrnJniGet::getRowConstraint() {
  return new TyrnJniRowConstraint(
      jniEnv, jniEnv->GetObjectField(getObj, getFieldsInfo[GetField::rowConstraint]), true);
}

void TyrnJniGet::releaseRowConstraint(ApiCommonRowConstraint* rc) { delete rc; }

FilterMsg* TyrnJniGet::getFilterMsg() {
  return jniGetFilterMsg(jniEnv, getObj, getFieldsInfo[GetField::filter]);
}

void TyrnJniGet::releaseFilterMsg(FilterMsg* filter) { delete filter; }

StringRef* TyrnJniGet::getKey() {
  StringRef* key = jniGetKey(jniEnv, getObj, getFieldsInfo[GetField::key]);
  return key != nullptr ? key : new StringRef();
}

void TyrnJniGet::releaseKey(StringRef* key) { jniReleaseKey(key); }

int TyrnJniGet::setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool isJson, Arena*) {
  JNIEnv* e = jniEnv;
  if (e->GetBooleanField(getObj, getFieldsInfo[GetField::isEncodedResult]) == JNI_TRUE && !isJson) {
    TRACE(JniCommon, Err, "Byte buffer cannot be encoded in Java layer for binary tables.");
    return EINVAL;
  }
  const std::span<const char> payload = op->payload();
  uint64_t total = 0;
  for (const FamilyValueIndex& v : row.values()) total += v.length();
  if (uint64_t{row.offset()} + total > payload.size() || total > INT32_MAX) return EPROTO;
  jni::ScopedLocalRef<jobject> result(e,
                                      e->GetObjectField(getObj, getFieldsInfo[GetField::result]));
  TyrnJniResult r(e, result.release());
  return r.fill(payload.data() + row.offset(), static_cast<size_t>(total), 0, row.values(), isJson);
}

// ---- Scans ----

int CheckScan(JNIEnv* env, jobject scan, bool isJson) {
  ScanFields f;
  if (!f.Bind(env, scan) || !HasArray(env, scan, f[ScanField::startRow]) ||
      !HasArray(env, scan, f[ScanField::stopRow])) {
    return EINVAL;
  }
  jni::ScopedLocalRef<jobject> rc(env, env->GetObjectField(scan, f[ScanField::rowConstraint]));
  if (rc.get() != nullptr && CheckRowConstraint(env, rc.get(), isJson) != 0) return EINVAL;
  return FilterParses(env, scan, f[ScanField::filter]) ? 0 : EINVAL;
}

TyrnJniScan::TyrnJniScan(JNIEnv* env, jobject scan) : jniEnv(env), scanObj(scan) {
  scanFieldsInfo.Bind(env, scan);
}

TyrnJniScan::~TyrnJniScan() {
  if (scanObj != nullptr) jniEnv->DeleteLocalRef(scanObj);
}

ApiCommonRowConstraint* TyrnJniScan::getRowConstraint() {
  jobject rc = jniEnv->GetObjectField(scanObj, scanFieldsInfo[ScanField::rowConstraint]);
  return rc != nullptr ? new TyrnJniRowConstraint(jniEnv, rc, true) : nullptr;
}

void TyrnJniScan::releaseRowConstraint(ApiCommonRowConstraint* rc) { delete rc; }

FilterMsg* TyrnJniScan::getFilterMsg() {
  return jniGetFilterMsg(jniEnv, scanObj, scanFieldsInfo[ScanField::filter]);
}

void TyrnJniScan::releaseFilterMsg(FilterMsg* filter) { delete filter; }

StringRef* TyrnJniScan::getStartKey() {
  StringRef* key = jniGetKey(jniEnv, scanObj, scanFieldsInfo[ScanField::startRow]);
  return key != nullptr ? key : new StringRef();
}

StringRef* TyrnJniScan::getStopKey() {
  StringRef* key = jniGetKey(jniEnv, scanObj, scanFieldsInfo[ScanField::stopRow]);
  return key != nullptr ? key : new StringRef();
}

void TyrnJniScan::releaseStartKey(StringRef* key) { jniReleaseKey(key); }
void TyrnJniScan::releaseStopKey(StringRef* key) { jniReleaseKey(key); }

bool TyrnJniScan::getShouldFlush() {
  return jniEnv->GetBooleanField(scanObj, scanFieldsInfo[ScanField::shouldFlush]) == JNI_TRUE;
}

bool TyrnJniScan::getShouldDecompress() {
  return jniEnv->GetBooleanField(scanObj, scanFieldsInfo[ScanField::shouldDecompress]) == JNI_TRUE;
}

}  // namespace tyrn::fs
