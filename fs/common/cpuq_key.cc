#include "fs/common/cpuq_key.h"

namespace tyrn::fs {

namespace {
thread_local uint64_t t_CpuQKey = 0;
}  // namespace

uint64_t GetCpuQKey() { return t_CpuQKey; }

void SetCpuQKey(uint64_t value) { t_CpuQKey = value; }

}  // namespace tyrn::fs
