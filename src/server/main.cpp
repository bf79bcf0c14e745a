// skyfold-server: the reference Skyfold cloud service.
//
//   skyfold-server [--data DIR] [--listen ADDR] [--port N] [--tls-cert FILE --tls-key FILE]
//                  [--trusted-proxy ADDR] [limits, see kUsage]
//   skyfold-server add-user [--data DIR] EMAIL     (password on standard input)

#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "server/accounts.h"
#include "server/http_front.h"
#include "server/service.h"

namespace {

// Goes to standard output for --help and to standard error, after the reason, when usage() refuses
// the command line.
constexpr const char* kUsage =
    "использование:\n"
    "  skyfold-server [--data ПАПКА] [--listen АДРЕС] [--port ПОРТ]\n"
    "                 [--tls-cert ФАЙЛ --tls-key ФАЙЛ] [--trusted-proxy АДРЕС]\n"
    "                 [--max-connections N] [--max-connections-per-address N]\n"
    "                 [--head-timeout СЕКУНДЫ] [--idle-timeout СЕКУНДЫ]\n"
    "                 [--max-books-per-user N] [--max-bytes-per-user БАЙТЫ]\n"
    "  skyfold-server add-user [--data ПАПКА] EMAIL   (пароль — со стандартного ввода)\n"
    "Без --tls-cert и --tls-key трафик не шифруется, а сервер слушает только\n"
    "127.0.0.1, если не задан --listen.\n";

// Returns the exit status, so main can write "return usage(...)". A wrong command line exits with
// 2, while failures met once the arguments are accepted exit with 1.
int usage(const std::string& why) {
  std::fprintf(stderr, "skyfold-server: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// One line from standard input, without echo when it is a terminal.
bool readPassword(std::string& out) {
  bool tty = ::isatty(STDIN_FILENO) == 1;
  termios old{};
  if (tty && ::tcgetattr(STDIN_FILENO, &old) == 0) {
    termios quiet = old;
    // Only ECHO is cleared: the terminal still delivers whole lines and handles backspace.
    // TCSAFLUSH also drops what was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Пароль: ");
  } else {
    // Also reached when tcgetattr failed. `old` then holds no real settings, so clearing the flag
    // keeps the restore below from applying them.
    tty = false;
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  // getline strips only "\n", so a piped line "abc\r\n" would otherwise give a password ending in
  // "\r".
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // End of input with no characters is a failure. An empty line counts as read, so an empty
  // password goes on to AddUser.
  return ok || !out.empty();
}

// A whole number from `text` within [lo, hi], or nullopt.
std::optional<int64_t> number(const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not a digit, so "80x" parses as 80 and only
  // the end check refuses it. Empty text, a leading "+" or space, and a value too large for
  // int64_t are refused through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    return std::nullopt;
  return v;
}

// Every file the service makes is its own: books, their journals and
// backups, the JSON files. The descriptors it may hold grow to the hard limit.
void ownFilesOnly() {
  ::umask(077);
  rlimit fds{};
  // Raising the soft limit up to the hard one needs no privilege. If it fails, the service runs on
  // with the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
    fds.rlim_cur = fds.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &fds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The command is recognised only as the first argument. It is removed so that the loop below
  // sees just options and the address.
  bool addUser = !args.empty() && args[0] == "add-user";
  if (addUser) args.erase(args.begin());
  // Runs before either mode creates a file, because umask affects only files made afterwards.
  ownFilesOnly();

  std::string data = "skyfold-data";
  std::string listen;
  std::string tlsCert, tlsKey, proxy;
  int port = 8080;
  skyfold::Options opts;
  skyfold::FrontLimits limits;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Moves `i` past the value, so the loop does not read it again as an option. The next argument
    // is taken as it stands, even one that starts with a dash; `a` still refers to the option
    // itself.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // A numeric setting: `what` names it in the error.
    auto num = [&](int64_t lo, int64_t hi, auto& out) {
      std::string t;
      if (!value(t)) return false;
      auto v = number(t, lo, hi);
      if (!v) return false;
      // The cast does no check of its own: the caller's [lo, hi] must fit the type of `out`, as 0
      // to 65535 fits the int `port`.
      out = static_cast<std::remove_reference_t<decltype(out)>>(*v);
      return true;
    };
    int64_t secs = 0;
    // Tested before the add-user branch because it is the one option both modes accept. In
    // add-user mode any other argument with a dash, --help included, is refused.
    if (a == "--data") {
      if (!value(data)) return usage("после --data нужна папка");
    } else if (addUser) {
      if (a.starts_with("-")) return usage("неизвестный параметр " + a);
      rest.push_back(a);
    } else if (a == "--listen") {
      if (!value(listen)) return usage("после --listen нужен адрес");
    } else if (a == "--port") {
      if (!num(0, 65535, port)) return usage("после --port нужен номер порта от 0 до 65535");
    } else if (a == "--tls-cert") {
      if (!value(tlsCert)) return usage("после --tls-cert нужен файл сертификата");
    } else if (a == "--tls-key") {
      if (!value(tlsKey)) return usage("после --tls-key нужен файл ключа");
    } else if (a == "--trusted-proxy") {
      if (!value(proxy)) return usage("после --trusted-proxy нужен адрес");
    } else if (a == "--max-connections") {
      if (!num(1, 1000000, limits.MaxConnections)) return usage("неверное число соединений");
    } else if (a == "--max-connections-per-address") {
      if (!num(1, 1000000, limits.MaxConnectionsPerAddress)) {
        return usage("неверное число соединений");
      }
    } else if (a == "--head-timeout") {
      if (!num(1, 3600, secs)) return usage("неверное время ожидания заголовков");
      // The limit is a duration, so the number is parsed into `secs` first and converted here.
      limits.HeadDeadline = std::chrono::seconds(secs);
    } else if (a == "--idle-timeout") {
      if (!num(1, 86400, secs)) return usage("неверное время ожидания");
      limits.Idle = std::chrono::seconds(secs);
    } else if (a == "--max-books-per-user") {
      if (!num(1, 1000000, opts.MaxBooksPerUser)) return usage("неверное число книг");
    } else if (a == "--max-bytes-per-user") {
      if (!num(1, INT64_MAX, opts.MaxBytesPerUser)) return usage("неверный объём");
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("-")) {
      // Must stay after all the known options, since this test matches them too.
      return usage("неизвестный параметр " + a);
    } else {
      rest.push_back(a);
    }
  }

  if (addUser) {
    if (rest.size() != 1) return usage("нужен ровно один адрес электронной почты");
    std::string password;
    if (!readPassword(password)) {
      std::fprintf(stderr, "skyfold-server: пароль не прочитан\n");
      return 1;
    }
    auto a = skyfold::AddUser(data, rest[0], password);
    if (!a) {
      std::fprintf(stderr, "skyfold-server: %s\n", a.error().Text().c_str());
      return 1;
    }
    std::printf("пользователь %s добавлен\n", a->Email.c_str());
    return 0;
  }
  // Serving takes no plain arguments. "--data d add-user x" ends here as well, since the command
  // was not first.
  if (!rest.empty()) return usage("лишний аргумент " + rest[0]);
  // True when exactly one of the two is given; both or neither pass.
  if (tlsCert.empty() != tlsKey.empty()) return usage("--tls-cert и --tls-key задаются вместе");
  const bool tls = !tlsCert.empty();
  // Unencrypted, the service stays on this machine unless told otherwise.
  if (listen.empty()) listen = "127.0.0.1";

  QCoreApplication app(argc, argv);
  QHostAddress addr;
  // Accepts only a literal IPv4 or IPv6 address. Names are not resolved, so "localhost" is
  // refused.
  if (!addr.setAddress(QString::fromStdString(listen))) {
    return usage("неверный адрес: " + listen);
  }
  QHostAddress proxyAddr;
  if (!proxy.empty() && !proxyAddr.setAddress(QString::fromStdString(proxy))) {
    return usage("неверный адрес: " + proxy);
  }
  auto svc = skyfold::Service::Open(data, opts);
  if (!svc) {
    std::fprintf(stderr, "skyfold-server: %s\n", svc.error().Text().c_str());
    return 1;
  }
  // Declared after `svc`, so on return it is destroyed before the service it was built on.
  skyfold::HttpFront front(**svc, limits);
  // Set before Listen, so the proxy is known before the first connection can arrive.
  if (!proxy.empty()) front.TrustProxy(proxyAddr);
  std::optional<skyfold::TlsFiles> files;
  if (tls) files = skyfold::TlsFiles{tlsCert, tlsKey};
  auto bound = front.Listen(addr, static_cast<quint16>(port), files);
  if (!bound) {
    std::fprintf(stderr, "skyfold-server: %s\n", bound.error().Text().c_str());
    return 1;
  }
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 8080
  // prints as [::1]:8080.
  std::string host = addr.protocol() == QAbstractSocket::IPv6Protocol
                         ? "[" + addr.toString().toStdString() + "]"
                         : addr.toString().toStdString();
  // Prints the port Listen returned rather than the one asked for; with --port 0 the system picks
  // it.
  std::printf("listening on %s://%s:%u%s\n", tls ? "https" : "http", host.c_str(), unsigned(*bound),
              tls ? "" : " (traffic not encrypted: no --tls-cert)");
  // Into a pipe or file stdout is buffered in full, and exec() blocks, so without the flush a
  // waiting parent process would not see the line.
  std::fflush(stdout);
  return app.exec();
}
