#include <gtest/gtest.h>

#include <QCoreApplication>

// The HTTP and WebSocket clients run their own loop threads; the application
// object only has to exist, as it does in the program.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
