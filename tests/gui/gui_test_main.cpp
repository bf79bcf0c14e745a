// The widget tests run on Qt's offscreen platform inside one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // A test entry may name the offscreen platform with options of its own
  // (a screen of another size).
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Quillmerton Tern"));
  QCoreApplication::setApplicationName(QStringLiteral("Quillmerton Tern"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
