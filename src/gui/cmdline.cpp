/*
 * Walks the arguments once, consuming flags from the front, and takes the first argument left over
 * as the path. A usage request or an error returns at once with an exit code and a message, so
 * later arguments are not looked at.
 */
#include "gui/cmdline.h"

namespace gui {

namespace {

// The forms the flag's value may take, as in "-readonly=false".
int parseBool(const std::string& v) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return 1;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return 0;
  }
  // Distinct from 0, so that a misspelt value is reported instead of being read as false.
  return -1;
}

}  // namespace

std::string usageText(const std::string& program) {
  return "Usage of " + program + ":\n  -readonly\n    \tоткрыть только для чтения\n";
}

cmdLine parseCommandLine(const std::vector<std::string>& args, const std::string& program) {
  cmdLine out;
  auto fail = [&](const std::string& why) {
    out.exitCode = 2;
    out.message = why + "\n" + usageText(program);
    return out;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" alone is positional
    size_t dashes = (a[1] == '-') ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the flags
      // Steps past the "--" itself, so the next argument becomes the path even when it starts with
      // a dash.
      ++i;
      break;
    }
    std::string name = a.substr(dashes);
    // Catches forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      out.exitCode = 0;
      out.message = usageText(program);
      return out;
    }
    if (name != "readonly") return fail("flag provided but not defined: -" + name);
    // A value counts only after "=": in "-readonly false" the flag is set and "false" becomes the
    // path.
    if (!hasValue) {
      out.readOnly = true;
      continue;
    }
    int b = parseBool(value);
    if (b < 0) {
      return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
    }
    // A repeated flag overrides the earlier one.
    out.readOnly = b == 1;
  }
  if (i < args.size()) out.path = args[i];
  return out;
}

}  // namespace gui
