/* The check macro of the C programs that test the public headers from C.
 * Each program defines `static int failures` before including this. */
#ifndef VANTOREL_TEST_C_CHECK_H
#define VANTOREL_TEST_C_CHECK_H

#include <stddef.h>
#include <stdio.h>

#define CHECK_EQ(actual, expected)                                              \
  do {                                                                          \
    if ((size_t)(actual) != (size_t)(expected)) {                               \
      fprintf(stderr, "%s:%d: %s is %zu, expected %zu\n", __FILE__, __LINE__, \
              #actual, (size_t)(actual), (size_t)(expected));                   \
      ++failures;                                                               \
    }                                                                           \
  } while (0)

#endif
