/*
 * Sorts a command's words into positional words, flags and options with values, against the names
 * the command accepts. Parse goes left to right once, fills an Args and stops at the first wrong
 * word with an error. Get and All read the filled Args afterwards and treat an absent option as
 * empty, not as an error.
 */
#include "cli/args.h"

namespace cli {

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  // The last value wins; for a single option it is the only one, since Parse refuses a second.
  return it->second.back();
}

std::vector<std::string> Args::All(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

raru::Result<Args> Parse(const std::vector<std::string>& words, const OptionSet& opts) {
  Args a;
  bool onlyPositional = false;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    if (onlyPositional || w.size() < 3 || w.rfind("--", 0) != 0) {
      if (w == "--") {
        onlyPositional = true;
        continue;
      }
      a.positional.push_back(w);
      continue;
    }
    std::string name = w.substr(2);
    std::optional<std::string> inlineValue;
    // Split at the first '=', so "--text=a=b" gives the name "text" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (opts.flags.count(name)) {
      if (inlineValue) return raru::Fail("--" + name + " не принимает значения");
      a.flags.insert(name);
      continue;
    }
    bool single = opts.single.count(name) > 0;
    if (!single && !opts.repeated.count(name)) return raru::Fail("неизвестный параметр --" + name);
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= words.size()) return raru::Fail("параметру --" + name + " нужно значение");
      // The next word is the value even if it begins with "--".
      value = words[++i];
    }
    auto& list = a.options[name];
    if (single && !list.empty()) return raru::Fail("параметр --" + name + " указан дважды");
    list.push_back(value);
  }
  return a;
}

}  // namespace cli
