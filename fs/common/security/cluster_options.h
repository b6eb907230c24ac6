// The security options of each cluster the process talks to: whether it is
// secure, the HTTPS port and principal of its container-location server,
// Kerberos, replay detection. They arrive as key=value texts from the
// clusters file or the Java side; each has a fixed default, and once a
// cluster has a value only the same value may be set again.
//
// Held inside the security object of a dispatch instance. Any thread may
// call; the option lists are guarded by security_mtx, which the operations
// take themselves. The typed questions answer false or -1 until the options
// are final (the first option handed over, SetParsingDone, or
// SetClusterConfParsingDone). Errors are 22 and 12; messages go to the
// security log.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "fs/common/security/security_mutex.h"

namespace tyrn::fs {

enum ClusterConfKeyType : int {
  SecurityKey = 0,
  QarnHttpsPortKey = 1,
  UseKerberoseKey = 2,
  DisableReplayDetectionKey = 3,
  QarnPrincipalKey = 4,
  OpMaxKeyType = 5,  // the number of options
};

enum ClusterConfValueType : int { boolType = 0, intType = 1, strType = 2, InvalidValueType = 3 };

struct ClusterConfEntryType {
  ClusterConfKeyType key;
  ClusterConfValueType type;
  const char* name;  // matched without regard to case
  const char* defaultValue;
  bool canOverRide;
};

// Indexed by key; the last row ends the table.
extern const ClusterConfEntryType ClusterOptionTable[OpMaxKeyType + 1];

class TyrnClusterOptions {
 public:
  static constexpr int MAX_PORT_NO = 65535;

  // Stores one option and makes the options final: 0; 22 for a null
  // argument, an unknown name, an invalid value or a different value than
  // the one set; 12 when memory runs out.
  int SetClusterOption(const char* clusterName, const char* key, const char* value)
      EXCLUDES(security_mtx);
  // Copies the option's text (the cluster's, else the default) with its
  // terminator into value[0..n): 22 for a null argument, options not final
  // or an unknown name; 12 when it needs n bytes or more.
  int GetClusterOption(const char* clusterName, const char* key, char* value, int n)
      EXCLUDES(security_mtx);
  // The option as a number: a bool's 0 or 1, the port, -1 for a string or
  // on error.
  int GetIntValue(const char* clusterName, int key) EXCLUDES(security_mtx);
  bool IsSecurityEnabled(const char* clusterName) EXCLUDES(security_mtx);
  bool IsUseKerberoseEnabled(const char* clusterName) EXCLUDES(security_mtx);
  bool IsReplayDetectionDisabled(const char* clusterName) EXCLUDES(security_mtx);
  // 0 to 65535, or -1.
  int GetQarnHttpsPort(const char* clusterName) EXCLUDES(security_mtx);
  int GetQarnPrincipal(const char* clusterName, char* value, int n) EXCLUDES(security_mtx) {
    return GetClusterOption(clusterName, ClusterOptionTable[QarnPrincipalKey].name, value, n);
  }

  // The number a text stands for under a key's type; -1 when invalid and
  // for string options.
  static int ConvertValueToInt(int key, const char* value);
  static bool IsValidValue(int key, const char* value);

  void SetParsingDone() { isParsingDone_.store(true); }
  bool IsParsingDone() const { return isParsingDone_.load(); }

 private:
  struct ClusterOptionInfo {
    std::string clusterName;
    std::string value;  // the text as given
  };

  // The stored text of a cluster's option, or null.
  std::string* GetRecord(const char* clusterName, int key) REQUIRES(security_mtx);
  bool IsBoolOption(const char* clusterName, ClusterConfKeyType key, const char* caller);

  std::vector<ClusterOptionInfo> optionInfo_[OpMaxKeyType] GUARDED_BY(security_mtx);
  std::atomic<bool> isParsingDone_{false};
};

// Takes one key=value token of a clusters-file line and sets it on the
// caller's instance: 22 when there is no "=" or an argument is null.
int ParseClusterOptions(const char* clusterName, const char* opt);
// Marks the options of the caller's instance final.
void SetClusterConfParsingDone();

}  // namespace tyrn::fs
