// The fixture of the keyboard tests: every step is a key press sent through GDK to the real
// window, as a keyboard user's presses arrive; the page is only read. Helpers describe where the
// focus is in words a test can compare.
#pragma once

#include <string>
#include <vector>

#include "app/gtk/ui_flow_fixture.hpp"

namespace mirovan::testing {

// Describes the focused element in words a test can compare, and tells whether it lies inside the
// innermost open dialog.
inline constexpr const char* kFocusHelpers = R"JS(
const nameOf = (el) => el.getAttribute("aria-label") || el.getAttribute("placeholder") ||
  el.labels?.[0]?.textContent.trim() || el.dataset.tip || el.textContent.trim() || el.tagName;
const focusName = () => {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return "(body)";
  return nameOf(el);
};
// Which way Tab must go to reach the control named `name`: "here", "forward", "backward" or "missing".
const wayTo = (name) => {
  const el = document.activeElement;
  if (el && el !== document.body && nameOf(el) === name) return "here";
  const target = all("button, input, select, textarea, a[href]").find((c) => nameOf(c) === name && !c.disabled);
  if (!target) return "missing";
  if (!el || el === document.body) return "forward";
  return el.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_FOLLOWING ? "forward" : "backward";
};
// Counts the key releases the page has seen, so a test knows when its keys have arrived.
if (!window.__keysSeen) {
  window.__keysSeen = { count: 0 };
  document.addEventListener("keyup", () => { window.__keysSeen.count += 1; }, true);
}
const topDialog = () => { const open = all("dialog[open]"); return open[open.length - 1] ?? null; };
const focusInDialog = () => { const d = topDialog(); return !!d && d.contains(document.activeElement) && document.activeElement !== d; };
)JS";

// Sends one key press and release to `target`'s window, as the keyboard does.
inline void send_key(GtkWidget* target, guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 keycode = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
    if (keys[0].level == 1) modifiers = static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(target)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

inline void send_text(GtkWidget* target, const std::string& text) {
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    send_key(target, gdk_unicode_to_keyval(g_utf8_get_char(p)));
  }
}

class KeyboardTest : public UiFlowTest {
 protected:
  std::string keys(const std::string& body) { return page(std::string(kFocusHelpers) + body); }
  std::string focus() { return keys("return focusName();"); }

  GtkWidget* web_view() { return GTK_WIDGET(view()); }

  // Presses one key in the page and waits until the page has handled it.
  void press(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
    const std::string seen = keys("return window.__keysSeen.count;");
    gtk_widget_grab_focus(web_view());
    send_key(web_view(), keyval, modifiers);
    keys("await waitFor(() => window.__keysSeen.count > " + seen + "); await sleep(20); return true;");
  }
  void type(const std::string& text) {
    const std::string seen = keys("return window.__keysSeen.count;");
    gtk_widget_grab_focus(web_view());
    send_text(web_view(), text);
    keys("await waitFor(() => window.__keysSeen.count >= " + seen + " + " +
         std::to_string(g_utf8_strlen(text.c_str(), -1)) + "); await sleep(20); return true;");
  }

  // Presses Tab, or Shift+Tab when the control lies before the focus, until the focused control
  // is the one named `name`; fails after 80 presses.
  void tab_to(const std::string& name) {
    for (int i = 0; i < 80; ++i) {
      const std::string way = keys("return wayTo(" + json_string(name) + ");");
      if (way == "\"here\"") return;
      press(GDK_KEY_Tab, way == "\"backward\"" ? GDK_SHIFT_MASK : static_cast<GdkModifierType>(0));
    }
    FAIL() << "Tab never reached " << name << "; the focus is on " << focus();
  }

  // Walks the open dialog with Tab, then with Shift+Tab, twice round; every stop is inside it.
  void expect_tab_stays_in_dialog() {
    std::vector<std::string> outside;
    for (bool backwards : {false, true}) {
      for (int i = 0; i < 12; ++i) {
        press(GDK_KEY_Tab, backwards ? GDK_SHIFT_MASK : static_cast<GdkModifierType>(0));
        if (keys("return focusInDialog();") != "true") outside.push_back(focus());
      }
    }
    EXPECT_TRUE(outside.empty()) << "Tab left the dialog to " << ::testing::PrintToString(outside);
  }

  void wait(const std::string& what) { ASSERT_EQ(keys("await waitFor(" + what + "); return true;"), "true"); }
};

}  // namespace mirovan::testing
