/*
 * How every example answers its command line: --help (or -h) anywhere among
 * the arguments prints the usage on standard output and exits with 0, before
 * anything is opened, read or recorded; a wrong call prints the same usage
 * on standard error and exits with 2.
 *
 * The including program defines its usage lines first:
 *
 *   static const char* const example_usage = "usage: probe [--key HEX32] FILE\n";
 *   #include "example_usage.h"
 */
#ifndef VANTOREL_EXAMPLES_EXAMPLE_USAGE_H
#define VANTOREL_EXAMPLES_EXAMPLE_USAGE_H

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

/* True when one of the arguments asks for the usage. */
static inline bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

/* The answer to --help: the usage on standard output, exit status 0. */
static inline int show_usage(void) {
  fputs(example_usage, stdout);
  return 0;
}

/* The answer to a wrong call: the usage on standard error, exit status 2. */
static inline int wrong_call(void) {
  fputs(example_usage, stderr);
  return 2;
}

/* True for an argument that looks like an option ("-x", "--name"), which a
 * file-name position does not take. */
static inline bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

#endif /* VANTOREL_EXAMPLES_EXAMPLE_USAGE_H */
