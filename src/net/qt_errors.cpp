/*
 * Translates Qt Network results into the program's own errors and builds the TLS settings for
 * connections. IsHttpAnswerError() separates codes that merely mirror an HTTP status from real
 * failures; TransportError() words the latter and marks those where the request never left. The
 * functions keep no state between calls, so they need no order.
 */
#include "net/qt_errors.h"

#include <QSslCertificate>
#include <QSslSocket>
#include <memory>

#include "raru/transport.h"

namespace net {

// The server's phrase wins even for a known code, and a code outside the table without a phrase
// gives the bare number. With an empty reason, 404 becomes "404 Not Found" and 418 becomes "418".
std::string StatusLine(int code, const std::string& reason) {
  std::string phrase = reason;
  if (phrase.empty()) {
    switch (code) {
      case 200:
        phrase = "OK";
        break;
      case 201:
        phrase = "Created";
        break;
      case 202:
        phrase = "Accepted";
        break;
      case 204:
        phrase = "No Content";
        break;
      case 301:
        phrase = "Moved Permanently";
        break;
      case 302:
        phrase = "Found";
        break;
      case 304:
        phrase = "Not Modified";
        break;
      case 400:
        phrase = "Bad Request";
        break;
      case 401:
        phrase = "Unauthorized";
        break;
      case 403:
        phrase = "Forbidden";
        break;
      case 404:
        phrase = "Not Found";
        break;
      case 405:
        phrase = "Method Not Allowed";
        break;
      case 409:
        phrase = "Conflict";
        break;
      case 412:
        phrase = "Precondition Failed";
        break;
      case 413:
        phrase = "Request Entity Too Large";
        break;
      case 429:
        phrase = "Too Many Requests";
        break;
      case 500:
        phrase = "Internal Server Error";
        break;
      case 501:
        phrase = "Not Implemented";
        break;
      case 502:
        phrase = "Bad Gateway";
        break;
      case 503:
        phrase = "Service Unavailable";
        break;
      case 504:
        phrase = "Gateway Timeout";
        break;
      default:
        break;
    }
  }
  std::string line = std::to_string(code);
  if (!phrase.empty()) line += " " + phrase;
  return line;
}

raru::Error TooLarge(int64_t limit) {
  return raru::Error("ответ сервера больше " + std::to_string(limit) + " байт");
}

// Qt numbers its errors for 4xx and 5xx answers in two contiguous blocks, so range checks cover
// most of them: a 404 falls in the first, a 503 in the second. The proxy's 407 lies outside both
// and has to be named.
bool IsHttpAnswerError(QNetworkReply::NetworkError e) {
  return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
         (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) ||
         // Qt's name for a 400 answer; the server did answer.
         e == QNetworkReply::ProtocolInvalidOperationError ||
         e == QNetworkReply::AuthenticationRequiredError ||
         e == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Builds the message in layers: host, reason, then a detail in brackets if there is one. The kind
// is Offline whatever the code, a canceled request included.
raru::Error TransportError(const std::string& host, QNetworkReply::NetworkError e,
                           const QString& qtText, const QString& sslText) {
  std::string why;
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
      why = "соединение отклонено";
      break;
    case QNetworkReply::RemoteHostClosedError:
      why = "сервер закрыл соединение";
      break;
    case QNetworkReply::HostNotFoundError:
      why = "сервер не найден";
      break;
    case QNetworkReply::TimeoutError:
      why = "истекло время ожидания соединения";
      break;
    case QNetworkReply::OperationCanceledError:
      why = "запрос прерван";
      break;
    case QNetworkReply::SslHandshakeFailedError:
      why = "сертификат сервера не принят";
      if (!sslText.isEmpty()) why += " (" + sslText.toStdString() + ")";
      break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      why = "сеть недоступна";
      break;
    case QNetworkReply::TooManyRedirectsError:
      why = "слишком много перенаправлений";
      break;
    case QNetworkReply::InsecureRedirectError:
      why = "перенаправление на небезопасный адрес";
      break;
    case QNetworkReply::ProtocolFailure:
      why = "ошибка протокола HTTP";
      break;
    default:
      why = "сетевая ошибка";
      break;
  }
  // A failed handshake takes its detail from sslText alone, so Qt's general text is left out
  // there.
  if (e != QNetworkReply::SslHandshakeFailedError && !qtText.isEmpty())
    why += " (" + qtText.toStdString() + ")";
  raru::Error out(host + ": " + why, raru::ErrorKind::Offline);
  // No connection, no name or no accepted certificate: nothing was written.
  if (e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError ||
      e == QNetworkReply::SslHandshakeFailedError) {
    out = out.WithDetail(std::make_shared<raru::NotSent>());
  }
  return out;
}

QSslConfiguration TlsConfig(const std::vector<std::string>& extraPem) {
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!extraPem.empty()) {
    // setCaCertificates() replaces the whole list, so the system's certificates go in first;
    // otherwise only the extra ones would be trusted.
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    for (const std::string& pem : extraPem) {
      // One PEM string may hold several certificates; text that holds none adds nothing and raises
      // no error here.
      cas += QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    }
    conf.setCaCertificates(cas);
  }
  return conf;
}

}  // namespace net
