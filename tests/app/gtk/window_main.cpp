// Main of the window tests: a private X server on a free display, GTK on it, then the tests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "support/xvfb.hpp"

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(mirovan::testing::start_xvfb()) << "cannot start Xvfb";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "cannot open the display " << getenv("DISPLAY");
  }
  void TearDown() override { mirovan::testing::stop_xvfb(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  const int result = RUN_ALL_TESTS();
  mirovan::testing::stop_xvfb();
  return result;
}
