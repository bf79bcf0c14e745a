// A small command-line reader: positional words and --name value options,
// some of which may repeat. Flags take no value.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "raru/error.h"

namespace cli {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;  // name without "--"
  std::set<std::string> flags;

  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
  std::optional<std::string> Get(const std::string& name) const;
  std::vector<std::string> All(const std::string& name) const;
};

// What a command accepts: option names that take a value (repeatable or not)
// and flags.
struct OptionSet {
  std::set<std::string> single;
  std::set<std::string> repeated;
  std::set<std::string> flags;
};

// Reads argv words; an unknown option, a missing value or a repeated single
// option is a usage error (its text says which).
raru::Result<Args> Parse(const std::vector<std::string>& words, const OptionSet& opts);

}  // namespace cli
