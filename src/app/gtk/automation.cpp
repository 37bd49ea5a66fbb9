#include "app/gtk/automation.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace mirovan::gtk {

namespace {

constexpr const char* kAutomationFlag = "--automation";

struct AutomationHooks {
  std::function<WebKitWebView*()> main_view;
};

// The session asks for a browsing context; the application has one window, so it is handed the
// main view, which was created as controlled by automation.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationHooks*>(data)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "mirovan");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

ShellOptions shell_options_from_arguments(const std::vector<std::string>& args) {
  ShellOptions options;
  // The first argument is the program itself.
  const bool asked =
      std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), kAutomationFlag) != args.end();
  if (!asked) return options;
#ifdef MIROVAN_TEST_HOOKS
  options.automation = true;
#else
  std::fprintf(stderr, "mirovan: --automation is only available in builds configured with -DMIROVAN_TEST_HOOKS=ON\n");
  std::fflush(stderr);
  std::_Exit(2);
#endif
  return options;
}

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives to the end of the shell.
  auto* hooks = new AutomationHooks{std::move(main_view)};
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), hooks,
      [](gpointer data, GClosure*) { delete static_cast<AutomationHooks*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace mirovan::gtk
