// Failures of the operating system in the program's own words. The user sees
// these texts, so the common causes are told in Russian; anything rarer keeps
// the system's own text.
#pragma once

#include <string>
#include <system_error>

#include "raru/error.h"

namespace raru {

// The Russian text of errno `err`: "нет места на диске", "нет прав доступа",
// "файловая система доступна только для чтения", … (the system's text for
// the rest).
std::string SysText(int err);

// "<path>: <SysText(err)>".
Error SysError(const std::string& path, int err);
// The same for a std::error_code of the system or generic category; another
// category keeps its own message.
Error SysError(const std::string& path, const std::error_code& ec);

}  // namespace raru
