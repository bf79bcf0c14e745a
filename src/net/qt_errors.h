// What the net module's two clients share: Russian texts for Qt's network
// failures, status lines, and the TLS setup (system trust store, always
// verified).
#pragma once

#include <QNetworkReply>
#include <QSslConfiguration>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "raru/error.h"

namespace net {

// "503 Service Unavailable": the server's own phrase, else the standard one,
// else the code alone.
std::string StatusLine(int code, const std::string& reason);

// "ответ сервера больше %d байт"
raru::Error TooLarge(int64_t limit);

// True for the reply errors Qt raises merely because the HTTP status was 4xx
// or 5xx: the answer itself arrived.
bool IsHttpAnswerError(QNetworkReply::NetworkError e);

// "<host>: <reason>" for a request that could not be completed; `sslText`
// is the first certificate complaint, if there was one.
raru::Error TransportError(const std::string& host, QNetworkReply::NetworkError e,
                           const QString& qtText, const QString& sslText);

// The system's trust store plus `extraPem`, with peer verification on.
QSslConfiguration TlsConfig(const std::vector<std::string>& extraPem);

}  // namespace net
