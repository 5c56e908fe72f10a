/* The check of the C interface tests: compares two values as size_t, reports
 * a mismatch with its place and counts it in `failures`. C11. */
#ifndef VANTOREL_TEST_C_CHECK_H
#define VANTOREL_TEST_C_CHECK_H

#include <stddef.h>
#include <stdio.h>

static int failures = 0;

#define CHECK_EQ(actual, expected)                                              \
  do {                                                                          \
    if ((size_t)(actual) != (size_t)(expected)) {                               \
      fprintf(stderr, "%s:%d: %s is %zu, expected %zu\n", __FILE__, __LINE__, \
              #actual, (size_t)(actual), (size_t)(expected));                   \
      ++failures;                                                               \
    }                                                                           \
  } while (0)

#endif
