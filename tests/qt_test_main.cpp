#include <gtest/gtest.h>

#include <QApplication>

#include "app/resources.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // The same pixel model as the program: one window pixel is one screen pixel.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  init_icon_paths();
  QApplication app(argc, argv);
  // The program's own set-up: style, and the toolkit's texts in Chinese.
  set_up_application(app);
  return RUN_ALL_TESTS();
}
