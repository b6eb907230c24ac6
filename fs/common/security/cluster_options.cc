#include "fs/common/security/cluster_options.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"

namespace tyrn::fs {

const ClusterConfEntryType ClusterOptionTable[OpMaxKeyType + 1] = {
    {SecurityKey, boolType, "secure", "false", false},
    {QarnHttpsPortKey, intType, "qarnHttpsPort", "7443", false},
    {UseKerberoseKey, boolType, "kerberosEnable", "false", false},
    {DisableReplayDetectionKey, boolType, "disableReplayDetection", "false", false},
    {QarnPrincipalKey, strType, "qarnPrincipal", "", false},
    {OpMaxKeyType, InvalidValueType, "", "", false},
};

namespace {

const ClusterConfEntryType* FindRow(const char* name) {
  for (int k = 0; k < OpMaxKeyType; k++) {
    if (strcasecmp(ClusterOptionTable[k].name, name) == 0) return &ClusterOptionTable[k];
  }
  return nullptr;
}

}  // namespace

int TyrnClusterOptions::ConvertValueToInt(int key, const char* value) {
  if (value == nullptr || key < 0 || key >= OpMaxKeyType) return -1;
  switch (ClusterOptionTable[key].type) {
    case boolType:
      if (strcasecmp(value, "true") == 0) return 1;
      if (strcasecmp(value, "false") == 0) return 0;
      return -1;
    case intType: {
      // Read as strtol reads it: 7443x is 7443, abc is 0.
      errno = 0;
      long v = strtol(value, nullptr, 10);
      if (errno == ERANGE || v < 0 || v > MAX_PORT_NO) return -1;
      return static_cast<int>(v);
    }
    default:
      return -1;
  }
}

bool TyrnClusterOptions::IsValidValue(int key, const char* value) {
  if (value == nullptr || key < 0 || key >= OpMaxKeyType) return false;
  if (ClusterOptionTable[key].type == strType) return true;
  return ConvertValueToInt(key, value) >= 0;
}

std::string* TyrnClusterOptions::GetRecord(const char* clusterName, int key) {
  SecurityLog(kSecLogTrace, "Inside GetRecord, cluster:%s, key:%d\n", clusterName, key);
  for (ClusterOptionInfo& info : optionInfo_[key]) {
    if (info.clusterName == clusterName) {
      SecurityLog(kSecLogTrace, "Success: Found a record for cluster:%s, key:%d\n", clusterName,
                  key);
      return &info.value;
    }
  }
  SecurityLog(kSecLogTrace, "Couldn't find a record for cluster:%s, key:%d\n", clusterName, key);
  return nullptr;
}

int TyrnClusterOptions::SetClusterOption(const char* clusterName, const char* key,
                                         const char* value) {
  if (clusterName == nullptr || key == nullptr || value == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Option. Either clusterName or key or value is NULL\n");
    return EINVAL;
  }
  // Handing over any option, valid or not, makes the options readable.
  SetParsingDone();
  SecurityLog(kSecLogTrace, "Inside SetClusterOption, key:%s value:%s cluster:%s\n", key, value,
              clusterName);
  const ClusterConfEntryType* row = FindRow(key);
  if (row == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Option %s=%s for cluster: %s\n", key, value, clusterName);
    return EINVAL;
  }
  bool valid = IsValidValue(row->key, value);
  MutexLock lock(&security_mtx);
  if (std::string* stored = GetRecord(clusterName, row->key)) {
    if (!row->canOverRide) {
      if (strcasecmp(stored->c_str(), value) == 0) {
        SecurityLog(kSecLogNote, "Success: record found, the value already set is the same\n");
        return 0;
      }
      SecurityLog(kSecLogFailure,
                  "Invalid Option, record already found, cannot override %s=%s for cluster: %s\n",
                  key, value, clusterName);
      return EINVAL;
    }
    if (valid) {
      *stored = value;
      SecurityLog(kSecLogNote, "Success: overwritten %s=%s for cluster: %s\n", key, value,
                  clusterName);
      return 0;
    }
  } else if (valid) {
    try {
      auto& list = optionInfo_[row->key];
      list.insert(list.begin(), ClusterOptionInfo{clusterName, value});
    } catch (const std::bad_alloc&) {
      SecurityLog(kSecLogFailure, "Not enough memory\n");
      return ENOMEM;
    }
    SecurityLog(kSecLogTrace, "Success SetClusterOption, key:%s value:%s cluster:%s\n\n", key,
                value, clusterName);
    return 0;
  }
  SecurityLog(kSecLogFailure, "Invalid Option %s=%s for cluster: %s\n", key, value, clusterName);
  return EINVAL;
}

int TyrnClusterOptions::GetClusterOption(const char* clusterName, const char* key, char* value,
                                         int n) {
  if (clusterName == nullptr || key == nullptr || value == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Option. Either clusterName or key or value is NULL\n");
    return EINVAL;
  }
  if (!IsParsingDone()) {
    SecurityLog(kSecLogFailure, "Error: GetClusterOption called without parsing Conf file\n");
    return EINVAL;
  }
  SecurityLog(kSecLogTrace, "Inside GetClusterOption, cluster:%s, key:%s\n", clusterName, key);
  const ClusterConfEntryType* row = FindRow(key);
  if (row == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Key, cluster:%s, key:%s\n", clusterName, key);
    return EINVAL;
  }
  MutexLock lock(&security_mtx);
  const std::string* stored = GetRecord(clusterName, row->key);
  const char* text = row->defaultValue;
  if (stored != nullptr) {
    text = stored->c_str();
  } else {
    SecurityLog(kSecLogTrace, "GetClusterOption: No value set, returning defaultValue\n\n");
  }
  int len = static_cast<int>(strlen(text));
  if (len >= n) {
    SecurityLog(kSecLogFailure, "The size of buffer provided = %d is less than required = %d\n", n,
                len + 1);
    return ENOMEM;
  }
  memcpy(value, text, len + 1);
  SecurityLog(kSecLogTrace, "GetClusterOption: Success, value=%s\n\n", value);
  return 0;
}

int TyrnClusterOptions::GetIntValue(const char* clusterName, int key) {
  if (clusterName == nullptr) {
    SecurityLog(kSecLogFailure, "GetIntValue Error: clusterName is NULL\n");
    return -1;
  }
  if (!IsParsingDone()) {
    SecurityLog(kSecLogFailure, "Error: GetIntValue called without parsing Conf file\n");
    return -1;
  }
  if (key < 0 || key >= OpMaxKeyType) return -1;
  MutexLock lock(&security_mtx);
  const std::string* stored = GetRecord(clusterName, key);
  return ConvertValueToInt(
      key, stored != nullptr ? stored->c_str() : ClusterOptionTable[key].defaultValue);
}

bool TyrnClusterOptions::IsBoolOption(const char* clusterName, ClusterConfKeyType key,
                                      const char* caller) {
  if (clusterName == nullptr) {
    SecurityLog(kSecLogFailure, "%s Error: clusterName is NULL\n", caller);
    return false;
  }
  return GetIntValue(clusterName, key) == 1;
}

bool TyrnClusterOptions::IsSecurityEnabled(const char* clusterName) {
  return IsBoolOption(clusterName, SecurityKey, "IsSecurityEnabled");
}

bool TyrnClusterOptions::IsUseKerberoseEnabled(const char* clusterName) {
  return IsBoolOption(clusterName, UseKerberoseKey, "IsUseKerberoseEnabled");
}

bool TyrnClusterOptions::IsReplayDetectionDisabled(const char* clusterName) {
  return IsBoolOption(clusterName, DisableReplayDetectionKey, "IsReplayDetectionDisabled");
}

int TyrnClusterOptions::GetQarnHttpsPort(const char* clusterName) {
  if (clusterName == nullptr) {
    SecurityLog(kSecLogFailure, "GetQarnHttpsPort Error: clusterName is NULL\n");
    return -1;
  }
  return GetIntValue(clusterName, QarnHttpsPortKey);
}

int ParseClusterOptions(const char* clusterName, const char* opt) {
  if (clusterName == nullptr || opt == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Option. Either clusterName or Option is NULL\n");
    return EINVAL;
  }
  const char* eq = strchr(opt, '=');
  if (eq == nullptr) {
    SecurityLog(kSecLogFailure, "Invalid Option: %s for cluster: %s\n", opt, clusterName);
    return EINVAL;
  }
  std::string key(opt, eq - opt);
  return Security::GetSecurityInstance()->clusterOptions().SetClusterOption(clusterName,
                                                                            key.c_str(), eq + 1);
}

void SetClusterConfParsingDone() {
  Security::GetSecurityInstance()->clusterOptions().SetParsingDone();
}

}  // namespace tyrn::fs
