// The cloud steps the welcome screen takes: signing in, listing, creating
// and opening cloud books. The service client is not connected to the
// desktop program yet, so every step here answers with notConnected; the
// screen shows that answer in its message line like any other refusal.
// GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "raru/error.h"

namespace gui::cloud {

// The service's address when "CloudURL" is missing or empty.
extern const char* const kDefaultServer;
// What every step gives until the client is connected.
extern const char* const kNotConnected;

struct bookEntry {
  std::string id;
  std::string name;
  QDateTime modified;
  int64_t size = 0;
};

// A session token for the account.
raru::Result<std::string> signIn(const std::string& server, const std::string& email,
                                 const std::string& password);
raru::Result<std::vector<bookEntry>> listBooks(const std::string& server, const std::string& token);
// The replica path of a book, made on first use.
raru::Result<std::string> replica(const std::string& server, const std::string& token,
                                  const bookEntry& book);
// A new, empty cloud book named `name`; its replica path.
raru::Result<std::string> createBook(const std::string& server, const std::string& token,
                                     const std::string& name);
// True when the service refused the session itself (the stored sign-in is
// then worthless).
bool sessionLost(const raru::Error& e);

// "%d Б", "%d КБ" (rounded down) or "%.1f МБ" with a decimal comma.
QString sizeText(int64_t bytes);

}  // namespace gui::cloud
