// Test-only program: another X client that offers a drag, as a file manager or a browser does.
//
//   drag_source X Y TARGET DATA...
//
// Shows a 200 x 200 window at (X, Y) whose whole area is a drag source offering TARGET
// ("text/uri-list": each DATA is one URI; any other target: DATA joined by newlines). Prints
// "ready" once the window is on screen, and "ended <0|1>" (whether the drop succeeded) when a
// drag from it ends; then exits. Gives up after 60 seconds.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::string target;
  std::vector<std::string> data;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer user) {
  const auto& offer = *static_cast<Offer*>(user);
  if (offer.target == "text/uri-list") {
    std::vector<gchar*> uris;
    for (const std::string& uri : offer.data) uris.push_back(const_cast<gchar*>(uri.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
    return;
  }
  std::string text;
  for (const std::string& line : offer.data) text += (text.empty() ? "" : "\n") + line;
  gtk_selection_data_set(selection, gdk_atom_intern(offer.target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer) {
  std::printf("ended %d\n", gdk_drag_drop_succeeded(context) ? 1 : 0);
  std::fflush(stdout);
  gtk_main_quit();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

gboolean give_up(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: drag_source X Y TARGET DATA...\n");
    return 2;
  }
  Offer offer{argv[3], std::vector<std::string>(argv + 4, argv + argc)};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::stoi(argv[1]), std::stoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry entry{argv[3], 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), &offer);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
