// The RPC engine's own log lines: the local time
// "YYYY-MM-DD hh:mm:ss,tttt" (tttt in tenths of milliseconds) directly
// followed by the message, written with one fprintf-style call.
#pragma once

#include <cstdio>

namespace tyrn::fs {

void WriteEngineLine(FILE* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tyrn::fs
