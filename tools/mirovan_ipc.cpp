#include "monitoring/error_reporting.hpp"

int main() {
  // First, so that every later failure is reported.
  const auto error_reporting = mirovan::init_error_reporting();
  return 0;
}
