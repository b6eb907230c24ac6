// Marks what the library exports. Everything is compiled hidden; a name is
// exported only when it carries TYRN_EXPORT and cmake/libTyrnClient.map
// allows it.
#pragma once

#define TYRN_EXPORT __attribute__((visibility("default")))
