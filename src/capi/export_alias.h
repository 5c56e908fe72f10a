// Exports one function under a second name. Both names are real symbols of
// the shared library at the same address, so a caller may bind to either.
// Use at namespace scope inside extern "C", after the target's definition:
//   VANTOREL_EXPORT_ALIAS(void, vantorel_b_free, (vantorel_b* b), vantorel_a_free)
#pragma once

#define VANTOREL_EXPORT_ALIAS(result, name, params, target) \
  result name params __attribute__((alias(#target), visibility("default")));
