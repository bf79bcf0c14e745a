// Starts an Xvfb of its own (on whichever display is free), points Qt's xcb
// platform at it and runs the tests there; stops the server at the end.
// Listing the tests starts no server.
#include <QStandardPaths>
#include <cstring>
#include <string>

#include "common/xvfb.h"
#include "x_session.h"

namespace gui::test {

QString& xMissing() {
  static QString why;
  return why;
}

}  // namespace gui::test

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "--gtest_list_tests");
  testx::Xvfb server;
  std::string why = "only listing the tests";
  if (!listing && server.start(why, {"-dpi", "96"})) {
    qputenv("DISPLAY", QByteArray::fromStdString(server.display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    why.clear();
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int rc = 0;
  {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmerton Tern"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmerton Tern"));
    if (why.empty() && QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      why = "xdotool is not installed; scripts/install-deps installs it";
    }
    gui::test::xMissing() = QString::fromStdString(why);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
