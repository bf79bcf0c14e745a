#include "gui/cloud/token_store.h"

#include <QByteArray>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>
#include <functional>
#endif

namespace gui::cloud {

#ifdef Q_OS_WIN

namespace {

const QString kPrefix = QStringLiteral("dpapi:");

}  // namespace

QString protectToken(const QString&, const QString& token) {
  if (token.isEmpty()) return {};
  QByteArray plain = token.toUtf8();
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<int>(out.cbData));
  LocalFree(out.pbData);
  return kPrefix + QString::fromLatin1(sealed.toBase64());
}

QString unprotectToken(const QString&, const QString& stored) {
  if (!stored.startsWith(kPrefix)) return {};
  auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return {};
  QByteArray sealed = decoded.decoded;
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  QString token = QString::fromUtf8(reinterpret_cast<const char*>(out.pbData),
                                    static_cast<qsizetype>(out.cbData));
  LocalFree(out.pbData);
  return token;
}

// The sealed token lives in the settings text itself; dropping that text is
// all there is to forget.
void forgetToken(const QString&) {}

#else

namespace {

// What "CloudToken" holds while the secret store keeps the token.
const QString kMarker = QStringLiteral("keychain:");
const QString kService = QStringLiteral("Quillmerton Tern (Skyfold)");
// Long enough for a store that has to start on demand, short enough that a
// hung one only delays the start or the sign-in.
constexpr int kWaitMs = 5000;

QString keyOf(const QString& email) { return email.trimmed().toLower(); }

// Runs `job` to its end or kWaitMs. `onDone` sees the job only when it
// finished without error; it runs before the job deletes itself.
bool runJob(QKeychain::Job* job, const std::function<void(QKeychain::Job*)>& onDone = {}) {
  job->setAutoDelete(true);
  // The library's own fallback writes the secret into a settings file in
  // clear: never.
  job->setInsecureFallback(false);
  QEventLoop loop;
  bool finished = false;
  bool ok = false;
  // The loop is the connection's context: a job that answers after the wait
  // is over finds nobody listening, and deletes itself.
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* j) {
    finished = true;
    ok = j->error() == QKeychain::NoError;
    if (ok && onDone) onDone(j);
    loop.quit();
  });
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  job->start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return ok;
}

}  // namespace

QString protectToken(const QString& email, const QString& token) {
  if (token.isEmpty()) return {};
  auto* job = new QKeychain::WritePasswordJob(kService);
  job->setKey(keyOf(email));
  job->setTextData(token);
  return runJob(job) ? kMarker : QString();
}

QString unprotectToken(const QString& email, const QString& stored) {
  if (stored != kMarker) return {};
  auto* job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(keyOf(email));
  QString token;
  runJob(job, [&](QKeychain::Job* j) {
    token = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
  });
  return token;
}

void forgetToken(const QString& email) {
  auto* job = new QKeychain::DeletePasswordJob(kService);
  job->setKey(keyOf(email));
  runJob(job);
}

#endif

}  // namespace gui::cloud
