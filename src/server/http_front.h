// The HTTP side of skyfold-server on Qt HttpServer: every request is turned
// into a skyfold::Request, answered by the Service at once (on the event-loop
// thread) and written back. Connections are guarded: header and body sizes
// are limited before the request is buffered whole, and an idle connection is
// closed.
#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <chrono>
#include <cstdint>

#include "raru/error.h"
#include "server/service.h"

class QTcpServer;

namespace skyfold {

struct FrontLimits {
  int64_t MaxHeaderBytes = 64 * 1024;
  // The largest body of any request; the Service applies smaller limits per
  // endpoint. A larger Content-Length is refused before the body arrives.
  int64_t MaxBodyBytes = (256ll << 20) + 4096;
  std::chrono::milliseconds Idle{60000};
};

class HttpFront : public QAbstractHttpServer {
 public:
  HttpFront(Service& svc, FrontLimits limits = {}, QObject* parent = nullptr);
  ~HttpFront() override;

  // Starts accepting on addr:port (port 0 picks a free one); gives the port.
  [[nodiscard]] raru::Result<quint16> Listen(const QHostAddress& addr, quint16 port);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  Service& svc_;
  FrontLimits limits_;
};

// The query of an encoded URL as decoded pairs, "+" read as a space.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view encoded);

}  // namespace skyfold
