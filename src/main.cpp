// The desktop application's entry.
#include "app/gtk/app.hpp"

namespace {

void app_main() { mirovan::gtk::run(); }

}  // namespace

int main() { app_main(); }
