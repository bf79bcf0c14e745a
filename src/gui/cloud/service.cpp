#include "gui/cloud/service.h"

namespace gui::cloud {

const char* const kDefaultServer = "https://skyfold.app";
const char* const kNotConnected = "облако в этой версии программы пока недоступно";

raru::Result<std::string> signIn(const std::string&, const std::string&, const std::string&) {
  return raru::Fail(kNotConnected);
}

raru::Result<std::vector<bookEntry>> listBooks(const std::string&, const std::string&) {
  return raru::Fail(kNotConnected);
}

raru::Result<std::string> replica(const std::string&, const std::string&, const bookEntry&) {
  return raru::Fail(kNotConnected);
}

raru::Result<std::string> createBook(const std::string&, const std::string&, const std::string&) {
  return raru::Fail(kNotConnected);
}

bool sessionLost(const raru::Error&) { return false; }

QString sizeText(int64_t bytes) {
  if (bytes < 1024) return QString::fromUtf8("%1 Б").arg(bytes);
  if (bytes < 1048576) return QString::fromUtf8("%1 КБ").arg(bytes / 1024);
  return QString::fromUtf8("%1 МБ").arg(double(bytes) / 1048576.0, 0, 'f', 1).replace(u'.', u',');
}

}  // namespace gui::cloud
