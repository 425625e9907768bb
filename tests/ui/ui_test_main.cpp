#include <QApplication>

#include <gtest/gtest.h>

#include "ui/application.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Test discovery only lists names and needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  lumikon::configure_application(app);
  return RUN_ALL_TESTS();
}
