#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <string>

#include "app/resources.h"
#include "app/startup.h"
#include "support/test_desktop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  std::string error;
  if (!testsupport::move_to_the_given_desktop(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The same pixel model as the program: one window pixel is one screen pixel.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  init_icon_paths();
  QApplication app(argc, argv);
  // The program's own set-up: style, and the toolkit's texts in Chinese.
  set_up_application(app);
  return RUN_ALL_TESTS();
}
