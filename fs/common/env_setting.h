// The one way the library reads a setting from the environment.
//
// The library may run inside a program that has more rights than the user
// who started it (set-user-id or set-group-id, or with file capabilities).
// Such a program must not be steered by its caller's installation
// directory, ticket location or any other setting, so there every setting
// reads as unset and its default applies.
#pragma once

#include <cstdlib>

namespace tyrn::fs {

// The value of the environment variable `name`, or null when it is unset
// or the process runs with more rights than its caller.
inline const char* EnvSetting(const char* name) { return secure_getenv(name); }

}  // namespace tyrn::fs
