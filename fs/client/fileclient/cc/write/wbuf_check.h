// The write-behind code's consistency checks: a broken invariant stops the
// process and is reported by the text that names it. Only for the code's own
// state, never for anything a server or caller sends.
#pragma once

#include "fs/common/check.h"

#define TYRN_WBUF_CHECK(condition, text)                                 \
  do {                                                                   \
    if (!(condition)) ::tyrn::fs::CheckFailed(__FILE__, __LINE__, text); \
  } while (0)
