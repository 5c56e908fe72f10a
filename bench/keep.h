// Keeping the compiler from dropping a load whose result a benchmark never
// uses, for the programs that do without Google Benchmark's DoNotOptimize.
#pragma once

namespace vantorel::bench {

inline void keep(const void* pointer) { asm volatile("" : : "r"(pointer) : "memory"); }

}  // namespace vantorel::bench
