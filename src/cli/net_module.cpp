#include "cli/net_module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>

#include "raru/sys_error.h"

namespace cli {

namespace {

TransportMaker& maker() {
  static TransportMaker m;
  return m;
}

// The folder of the running executable itself: never a path the
// environment or the command line names.
raru::Result<std::filesystem::path> programDir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return raru::Fail("путь к программе не определён");
  buf.resize(n);
  return std::filesystem::path(buf).parent_path();
#else
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return raru::Fail(raru::SysError("/proc/self/exe", errno));
  if (static_cast<size_t>(n) >= buf.size()) return raru::Fail("путь к программе слишком длинный");
  buf.resize(static_cast<size_t>(n));
  return std::filesystem::path(buf).parent_path();
#endif
}

using EntryFn = raru::Transport* (*)();

raru::Result<EntryFn> loadEntry() {
  auto dir = programDir();
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path file = *dir / QMT_NET_MODULE;
  const std::string shown = file.string();
  auto failed = [&shown](const std::string& why) {
    return raru::Fail("сетевой модуль " + raru::Quote(shown) + " не загружен: " + why);
  };
#ifdef _WIN32
  HMODULE h = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr) return failed("код ошибки " + std::to_string(GetLastError()));
  auto entry = reinterpret_cast<EntryFn>(GetProcAddress(h, "QuillmertonNetTransport"));
#else
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    return failed(why != nullptr ? why : "неизвестная ошибка");
  }
  auto entry = reinterpret_cast<EntryFn>(::dlsym(h, "QuillmertonNetTransport"));
#endif
  if (entry == nullptr) return failed("в нём нет точки входа QuillmertonNetTransport");
  return entry;
}

}  // namespace

raru::Result<std::unique_ptr<raru::Transport>> MakeTransport() {
  if (maker()) return maker()();
  static const raru::Result<EntryFn> entry = loadEntry();
  if (!entry) return std::unexpected(entry.error());
  std::unique_ptr<raru::Transport> t((*entry)());
  if (!t) return raru::Fail("сетевой модуль не создал клиент HTTP");
  return t;
}

void SetTransportMaker(TransportMaker make) { maker() = std::move(make); }

}  // namespace cli
