// Window set-up: each configured window with its web view, the navigation guard that keeps the
// page on the application's scheme, and the window icon.
#include "app/gtk/shell_parts.hpp"
#include "app/permissions.hpp"

namespace mirovan::gtk {

namespace {

#ifdef NDEBUG
constexpr bool kDeveloperBuild = false;
#else
constexpr bool kDeveloperBuild = true;
#endif

// The page stays on the application's own scheme: every navigation or new window elsewhere is
// refused, and a link the user clicks to the web, mail or telephone opens in the desktop's
// handler instead, within the opener's URL scope.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Other decision types, such as responses, keep WebKit's default handling. The cast below is
  // valid only for the two types let through here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto& slot = *static_cast<WindowSlot*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (content_origin(url, slot.impl->schemes) == ContentOrigin::Local) return FALSE;
  webkit_policy_decision_ignore(decision);

  // Both tests must hold before anything opens outside. A script's redirect is no link click, and
  // a click made by script is no user gesture, so neither can start a desktop program.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action)) {
    return TRUE;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  // The name only views the string GLib allocated, so it must not be read after the g_free below;
  // that is why the comparison is stored in a bool first.
  const std::string_view name = scheme != nullptr ? scheme : "";
  const bool external = name == "http" || name == "https" || name == "mailto" || name == "tel";
  g_free(scheme);
  // Without a registered opener plugin the link is still refused, and nothing opens.
  const PluginCommand* open_url = external ? find_plugin_command(*slot.impl, "opener", "open_url") : nullptr;
  if (open_url != nullptr) {
    Json args = Json::object();
    args["url"] = url;
    run_plugin_command(*slot.impl, *open_url, "open_url", std::move(args), nullptr, nullptr);
  }
  // TRUE tells WebKit that the decision has been made, so its default handler does not run.
  return TRUE;
}

// Connected to the window "main" alone, and only if the shell is set to quit with it. The shell's
// destructor disconnects it first.
void on_main_window_destroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

// Runs before the window is shown, so size, position and hints are in place when it first appears.
void apply_window_config(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  // A position needs both coordinates; one alone is ignored.
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  GdkGeometry hints{};
  int mask = 0;
  // One flag covers width and height together, so a limit given for one side needs a neutral value
  // for the other. A minimum width of 800 alone gives 800 by 0, and a maximum width alone leaves
  // the height at G_MAXINT16, 32767.
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With no limit configured the hints are not set at all; a zeroed geometry is never passed on.
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

// A label that already has a window is skipped, so calling this again or configuring a label twice
// makes no second window.
Status DesktopShell::create_windows() {
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create || window(config.label) != nullptr) continue;
    // The signal handlers get this slot's raw address. It stays valid when the slot joins the
    // list, because only the owning pointer moves, not the slot itself.
    auto slot = std::make_unique<WindowSlot>();
    slot->impl = impl_.get();
    slot->label = config.label;
    slot->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_window_config(GTK_WINDOW(slot->window), config);
    // Must come before the view is made: WebKit accepts a content manager only at construction, as
    // it does the web context and the automation flag.
    MV_TRY(attach_bridge(*slot, invoke_key_, context_.config.page_security.error_report_dsn));

    // Only "main" can be driven, the same view that the constructor's automation callback returns.
    const gboolean automated = options_.automation && config.label == "main";
    slot->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context, "user-content-manager",
                                     slot->content, "is-controlled-by-automation", automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(slot->view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // The inspector reads and changes everything the page holds: a release build never offers it.
    webkit_settings_set_enable_developer_extras(settings, kDeveloperBuild && config.devtools.value_or(true));
    webkit_settings_set_enable_page_cache(settings, FALSE);  // the page is never navigated back to
    // Ways out of the page it never uses: file URLs reading each other, scripted clipboard reads,
    // peer connections, camera and microphone, WebGL.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    if (config.background_color) {
      GdkRGBA color;
      // A colour GDK cannot parse is skipped, and the view keeps its default background.
      if (gdk_rgba_parse(&color, config.background_color->c_str())) {
        webkit_web_view_set_background_color(slot->view, &color);
      }
    }
    // Connected before the load below, so the first navigation passes the guard too. The slot is
    // the handler's data, by which the destructor finds and disconnects it.
    g_signal_connect(slot->view, "decide-policy", G_CALLBACK(on_decide_policy), slot.get());
    if (config.drag_drop_enabled) connect_file_drops(*slot);
    gtk_container_add(GTK_CONTAINER(slot->window), GTK_WIDGET(slot->view));

    add_event_target(*impl_->event_targets, slot->view);
    if (options_.quit_on_last_window_closed && config.label == "main") {
      // The id is kept for the destructor; zero means that nothing was connected.
      slot->destroy_handler = g_signal_connect(slot->window, "destroy", G_CALLBACK(on_main_window_destroyed), nullptr);
    }

    webkit_web_view_load_uri(slot->view, app_url(config.url).c_str());
    // An invisible window still loads its page and can be shown later.
    if (config.visible) gtk_widget_show_all(slot->window);
    // From here on window() and web_view() find the label.
    impl_->windows.push_back(std::move(slot));
  }
  return {};
}

Status DesktopShell::set_main_window_icon() {
  // Without either there is nothing to set, which is not a failure of setup.
  GtkWindow* main = window("main");
  const WindowIcon& icon = context_.default_window_icon;
  if (main == nullptr || icon.rgba == nullptr) return {};
  // The pixbuf borrows the icon's pixels without copying or freeing them, so they must outlive its
  // use. Each pixel takes four bytes, RGBA, with no padding between rows: a 32 pixel wide icon has
  // a stride of 128.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  if (pixbuf == nullptr) return AppError::message("cannot make the window icon");
  gtk_window_set_icon(main, pixbuf);
  // The window holds its own reference, so ours can go.
  g_object_unref(pixbuf);
  return {};
}

// Also works before "main" exists, as the dialog then simply has no parent. gtk_dialog_run spins
// its own main loop, so gtk_main need not be running.
void DesktopShell::show_start_failure(const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(window("main"), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s", kStartFailureTitle);
  // The fixed "%s" format keeps a percent sign in the message from being read as a directive.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kStartFailureTitle);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace mirovan::gtk
