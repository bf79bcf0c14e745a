// skyfold-server: the reference Skyfold cloud service.
//
//   skyfold-server [--data DIR] [--listen ADDR] [--port N]
//   skyfold-server add-user [--data DIR] EMAIL     (password on standard input)

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/http_front.h"
#include "server/service.h"

namespace {

constexpr const char* kUsage =
    "использование:\n"
    "  skyfold-server [--data ПАПКА] [--listen АДРЕС] [--port ПОРТ]\n"
    "  skyfold-server add-user [--data ПАПКА] EMAIL   (пароль — со стандартного ввода)\n";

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
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Пароль: ");
  } else {
    tty = false;
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok || !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool addUser = !args.empty() && args[0] == "add-user";
  if (addUser) args.erase(args.begin());

  std::string data = "skyfold-data";
  std::string listen = "127.0.0.1";
  int port = 8080;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "--data") {
      if (!value(data)) return usage("после --data нужна папка");
    } else if (a == "--listen" && !addUser) {
      if (!value(listen)) return usage("после --listen нужен адрес");
    } else if (a == "--port" && !addUser) {
      std::string p;
      if (!value(p)) return usage("после --port нужен номер порта");
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
      if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) {
        return usage("неверный номер порта: " + p);
      }
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("-")) {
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
  if (!rest.empty()) return usage("лишний аргумент " + rest[0]);

  QCoreApplication app(argc, argv);
  QHostAddress addr;
  if (!addr.setAddress(QString::fromStdString(listen))) {
    return usage("неверный адрес: " + listen);
  }
  auto svc = skyfold::Service::Open(data);
  if (!svc) {
    std::fprintf(stderr, "skyfold-server: %s\n", svc.error().Text().c_str());
    return 1;
  }
  skyfold::HttpFront front(**svc);
  auto bound = front.Listen(addr, static_cast<quint16>(port));
  if (!bound) {
    std::fprintf(stderr, "skyfold-server: %s\n", bound.error().Text().c_str());
    return 1;
  }
  std::string host = addr.protocol() == QAbstractSocket::IPv6Protocol
                         ? "[" + addr.toString().toStdString() + "]"
                         : addr.toString().toStdString();
  std::printf("listening on http://%s:%u\n", host.c_str(), unsigned(*bound));
  std::fflush(stdout);
  return app.exec();
}
