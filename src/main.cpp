// The desktop application's entry.
#include "platform/gtk/app.hpp"

namespace {

void app_main() { mirovan::gtk::run(); }

}  // namespace

int main() { app_main(); }
