// Inputs a parameterised suite has ffmpeg make, made once per run for each
// case and kept, with their scratch files, until the run ends.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "support/ffmpeg.h"

namespace vantorel::test {

// What `Make(c, dir)` returned the first time the case named `c.name` was
// asked for; `dir` lasts the whole run. Each `Make` keeps its own store.
template <auto Make, typename Case>
const auto& made_once(const Case& c) {
  using Made = decltype(Make(c, std::declval<const TempDir&>()));
  static TempDir dir;
  static std::map<std::string, Made> made;
  auto found = made.find(c.name);
  if (found == made.end()) found = made.emplace(c.name, Make(c, dir)).first;
  return found->second;
}

}  // namespace vantorel::test
