// One definition exported under a second name: the alias is a real symbol
// with the target's address. The target must be defined in the same file,
// before the alias.
#pragma once

#define VANTOREL_ALIAS_OF(target) __attribute__((alias(#target)))
