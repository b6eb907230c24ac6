// A uid that the user database does not know, for lookup tests.
#pragma once

#include <pwd.h>

namespace tyrn::fs {

inline uid_t UnknownUid() {
  uid_t uid = 0x7FFF0000;
  while (getpwuid(uid) != nullptr) uid++;
  return uid;
}

}  // namespace tyrn::fs
