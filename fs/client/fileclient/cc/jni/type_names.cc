#include "fs/client/fileclient/cc/jni/type_names.h"

#include <array>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

namespace {

constexpr const char* kInvalType = "FTInval";
constexpr const char* kInvalSubType = "FSTInval";

// Indexed by subtype - 1.
constexpr std::array kRegularSubTypes{"FSTRegBucket", "FSTRegCF", "FSTRegKeyMap"};
constexpr std::array kKvSubTypes{"FSTKvTable",  "FSTKvTabletMap", "FSTKvSchema", "FSTKvTablet",
                                 "FSTKvSegMap", "FSTKvSpillMap",  "FSTKvKeyMap", "FSTKvXattr"};
constexpr std::array kDeviceSubTypes{"FSTDevPipe", "FSTDevSocket", "FSTDevBlock", "FSTDevChar"};

template <size_t N>
const char* Pick(const std::array<const char*, N>& names, int subType) {
  if (subType < 1 || static_cast<size_t>(subType) > N) return kInvalSubType;
  return names[static_cast<size_t>(subType) - 1];
}

}  // namespace

const char* FileTypeName(int fileType) {
  switch (fileType) {
    case FTRegular:
      return "FTRegular";
    case FTDirectory:
      return "FTDirectory";
    case FTSymlink:
      return "FTSymLink";
    case FTVolLink:
      return "FTVolLink";
    case FTKvstore:
      return "FTKvStore";
    case FTDevice:
      return "FTDevice";
    default:
      return kInvalType;
  }
}

const char* FileSubTypeName(int fileType, int subType) {
  switch (fileType) {
    case FTRegular:
      return Pick(kRegularSubTypes, subType);
    case FTKvstore:
      return Pick(kKvSubTypes, subType);
    case FTDevice:
      return Pick(kDeviceSubTypes, subType);
    default:
      return kInvalSubType;
  }
}

}  // namespace tyrn::fs
