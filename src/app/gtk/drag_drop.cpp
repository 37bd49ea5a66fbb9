// Drag and drop of files from outside the window: the web view's drag signals through the drag
// tracker into the page's drag events. Drags inside the page stay WebKit's own.
#include "app/gtk/shell_parts.hpp"

namespace mirovan::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files dragged in from another program.
bool is_external_file_drag(GtkWidget*, GdkDragContext* context) {
  // GTK knows the source widget only for a drag begun in this process, so a non-null one did not
  // come from another program.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit_drag_events(WindowSlot& slot, const std::vector<DragEvent>& events) {
  for (const DragEvent& event : events) (void)slot.impl->shell->app_handle().emit(event.name, event.payload_json);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!is_external_file_drag(widget, context)) return FALSE;
  std::vector<DragEvent> events;
  // The tracker says when the file list is needed; the request returns at once and the list
  // arrives later in on_drag_data_received.
  if (slot.drag.motion(x, y, events)) gtk_drag_get_data(widget, context, uri_list_atom(), time);
  emit_drag_events(slot, events);
  // Returning TRUE keeps WebKit's own handler from running, so the drag's source must be told here
  // that a copy would be accepted.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // This signal has no return value to claim it with, so it is stopped by name. Data for a drag
  // the tracker does not follow goes on to WebKit.
  if (!slot.drag.active()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  std::vector<DragEvent> events;
  // Hovering and dropping both request the list; only a drop ends the drag, with FALSE so that the
  // source keeps its files.
  const bool dropped = slot.drag.paths(paths, events);
  emit_drag_events(slot, events);
  if (dropped) gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean settle_drag_leave(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and
  // cancel_pending_leave cannot remove a dead one.
  slot.pending_leave = 0;
  std::vector<DragEvent> events;
  slot.drag.leave_settled(events);
  emit_drag_events(slot, events);
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!slot.drag.active()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends drag-leave just before drag-drop, so the leave is settled from an idle
  // callback, after a drop has had its turn. At most one such callback waits per slot.
  if (slot.drag.leave() && slot.pending_leave == 0) slot.pending_leave = g_idle_add(settle_drag_leave, &slot);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!is_external_file_drag(widget, context)) return FALSE;
  slot.drag.drop(x, y);
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

}  // namespace

void connect_file_drops(WindowSlot& slot) {
  g_signal_connect(slot.view, "drag-motion", G_CALLBACK(on_drag_motion), &slot);
  g_signal_connect(slot.view, "drag-leave", G_CALLBACK(on_drag_leave), &slot);
  g_signal_connect(slot.view, "drag-drop", G_CALLBACK(on_drag_drop), &slot);
  g_signal_connect(slot.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &slot);
}

// The idle callback holds a plain pointer to the slot, so call this before the slot is destroyed.
void cancel_pending_leave(WindowSlot& slot) {
  if (slot.pending_leave != 0) g_source_remove(slot.pending_leave);
  slot.pending_leave = 0;
}

}  // namespace mirovan::gtk
