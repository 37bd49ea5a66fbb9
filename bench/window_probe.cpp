// Window probes for bench/run: the real window (the shell as the application starts it) and a
// bare WebKitGTK view, each under its own private X server.
//
//   window_probe memory app|bare     resident memory of this process and its WebKit processes once
//                                    the landing screen (or the bare view's empty page) has settled
//   window_probe page SPEC_JSON      the page's timings and memory with a monorepo and a file of many
//                                    keys open, driven by script in the real window (see page())
//   window_probe floor REPLY_FILE    peak memory of a bare WebKitGTK view that receives the text of
//                                    REPLY_FILE as a message reply and keeps what JSON.parse makes of it
//
// Each prints one JSON object on its last line.
#include <dirent.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gtk/app.hpp"
#include "lib/dispatcher.hpp"
#include "support/page_helpers.hpp"
#include "support/web_view_driver.hpp"
#include "support/xvfb.hpp"

namespace {

using Json = nlohmann::json;

using mirovan::testing::iterate_until;
using mirovan::testing::load_and_wait;
using mirovan::testing::ScriptOutcome;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "window_probe: %s\n", text.c_str());
  mirovan::testing::kill_xvfb();
  std::exit(2);
}

// A private X server on a free display, as the window tests use, and GTK on it.
void start_display() {
  if (!mirovan::testing::start_xvfb()) die("cannot start Xvfb");
  if (!gtk_init_check(nullptr, nullptr)) die("cannot open the display");
}

void settle(double seconds) {
  iterate_until([] { return false; }, seconds);
}

// Runs `body` as the body of an async function in the page; its result as JSON text.
std::string run_js(WebKitWebView* view, const std::string& body, double seconds = 120) {
  ScriptOutcome outcome = mirovan::testing::run_script(view, body, seconds);
  if (outcome.status == ScriptOutcome::Status::kTimedOut) die("script did not finish: " + body.substr(0, 200));
  if (outcome.status == ScriptOutcome::Status::kThrew)
    die("script threw: " + outcome.text + "\n" + body.substr(0, 400));
  return std::move(outcome.text);
}

// Resident memory in KiB of `pid` (VmRSS) and the parent of each process.
long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* d = readdir(proc)) {
    const pid_t pid = std::atoi(d->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(proc);
  return out;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// This process and every process below it but the X server, by name, with the total.
Json memory_of_tree() {
  const auto parent = parents();
  Json out = {{"processes", Json::object()}};
  long total = 0;
  std::vector<pid_t> queue = {getpid()};
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    if (pid == mirovan::testing::xvfb_pid()) continue;
    const long kb = rss_kb(pid);
    const std::string name = pid == getpid() ? "ui process" : process_name(pid);
    out["processes"][name] = out["processes"].value(name, 0L) + kb;
    total += kb;
    for (const auto& [child, of] : parent) {
      if (of == pid) queue.push_back(child);
    }
  }
  out["total_kb"] = total;
  return out;
}

// The landing screen has drawn once its first button is there.
constexpr const char* kLandingShown =
    "for (let i = 0; i < 600; ++i) { if (document.querySelector('button')) return true;"
    " await new Promise((r) => setTimeout(r, 50)); } return false;";

// The real window as the application starts it, on a fresh data folder, once its page has
// loaded. The application ends, and its folder goes, with the object.
class RealWindow {
 public:
  RealWindow() {
    if (mkdtemp(folder_) == nullptr) die("mkdtemp");
    setenv("XDG_DATA_HOME", folder_, 1);
    app_ = mirovan::gtk::start_app(mirovan::frontend_asset_entries(), false, mirovan::gtk::ShellOptions{false});
    if (!load_and_wait(
            view(), [] {}, 60))
      die("the page did not load");
  }
  ~RealWindow() {
    app_ = {};
    std::system(("rm -rf " + std::string(folder_)).c_str());
  }
  RealWindow(const RealWindow&) = delete;
  RealWindow& operator=(const RealWindow&) = delete;
  WebKitWebView* view() { return app_.shell->web_view("main"); }
  mirovan::StateRegistry* registry() { return app_.shell->registry(); }
  mirovan::AppHandle app_handle() { return app_.shell->app_handle(); }

 private:
  char folder_[33] = "/tmp/mirovan-window-probe-XXXXXX";
  mirovan::gtk::StartedApp app_;
};

int memory_app() {
  RealWindow window;
  WebKitWebView* view = window.view();
  if (run_js(view, kLandingShown) != "true") die("the landing screen did not show");
  settle(3);
  std::cout << memory_of_tree().dump() << "\n";
  return 0;
}

int memory_bare() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const auto load = [view] { webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", nullptr); };
  if (!load_and_wait(view, load, 60)) die("the empty page did not load");
  settle(3);
  std::cout << memory_of_tree().dump() << "\n";
  gtk_widget_destroy(window);
  return 0;
}

// Peak resident memory (VmHWM) in KiB of the processes below this one named `name`.
long peak_kb_of(const std::string& name) {
  long kb = 0;
  for (const auto& [pid, of] : parents()) {
    (void)of;
    if (pid == getpid() || process_name(pid) != name) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) kb += std::atol(line.c_str() + 6);
    }
  }
  return kb;
}

// Resident memory (VmRSS) in KiB of the processes below this one named `name`, once the page has
// been idle long enough for JavaScriptCore's timed collection and the heap's return of pages.
long settled_rss_kb_of(const std::string& name) {
  settle(5);
  long kb = 0;
  for (const auto& [pid, of] : parents()) {
    (void)of;
    if (pid != getpid() && process_name(pid) == name) kb += rss_kb(pid);
  }
  return kb;
}

// The web process's name as /proc shows it (cut to 15 characters).
constexpr const char* kWebProcess = "WebKitWebProces";

// Page helpers: waits, clicks and typing as a user's would reach the page.
const std::string kHelpers = std::string(mirovan::testing::kPageBasics) + R"JS(
async function waitFor(what, ms = 120000) {
  const probe = typeof what === "function" ? what : () => pageText().includes(what);
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what.toString() + "\n" + pageText().slice(0, 2000));
    await sleep(10);
  }
}
// The time of `change` until the page has rendered it and laid it out: the change, the renders it
// queued (they run as microtasks), then a forced layout. `frame` goes on to the next task, which
// WebKit runs only after it has painted the change.
async function rendered(change) {
  const start = performance.now();
  change();
  for (let i = 0; i < 3; i++) await Promise.resolve();
  void document.body.offsetHeight;
  const render = performance.now() - start;
  await new Promise((resolve) => setTimeout(resolve, 0));
  return {render, frame: performance.now() - start};
}
const drawnKeys = () => all("tr[data-entry-id] .pd-key").map((td) => td.textContent);
const projectRow = (name) => all(".project-row-main").find((b) => b.querySelector(".project-name")?.textContent === name) ?? null;
const treeFiles = () => all(".pd-tree-file");
)JS";

std::string js_string(const std::string& text) { return Json(text).dump(); }

// The real window with a workspace made from `seed` on its landing screen, then the projects at
// `mono` and `keys` imported; timings of the page with them, each beside its peer in the same
// view. SPEC: {"seed", "mono", "keys", "keys_file", "reps", "filters", "switches", "reply_file"},
// where each filter text matches some keys of the keys file, not its first; the monorepo's
// reply text is written to "reply_file" for the floor probe.
int page(const Json& spec) {
  RealWindow window;
  WebKitWebView* view = window.view();
  auto js = [&](const std::string& body) { return run_js(view, kHelpers + body, 600); };
  const std::string seed = js_string(spec["seed"]);
  js("await waitFor(() => document.querySelector('button'));"
     "const paths = [" +
     seed +
     "];"
     "for (let i = 0; !pageText().includes('Drop project folder or .env file'); i++) {"
     "  if (i > 400) throw new Error('the page never took the drag');"
     "  mv.__emit('mirovan://drag-enter', {paths, position: {x: 10, y: 10}}); await sleep(50); }"
     "mv.__emit('mirovan://drag-drop', {paths, position: {x: 10, y: 10}});"
     "await waitFor(() => find('h2', 'Create encrypted workspace'));"
     "const [pass, confirm] = all('dialog input[type=password]');"
     "type(pass, 'bench passphrase'); type(confirm, 'bench passphrase');"
     "const go = find('dialog button', 'Import and Encrypt Workspace');"
     "await waitFor(() => !go.disabled); go.click();"
     "await waitFor('Workspace encrypted and project imported.'); return true;");
  // The large projects go in through the command, not the page, and the page starts again to list them.
  // Through the dispatcher, as the shell runs a command, so that no reply of theirs passes the page.
  mirovan::DispatchContext context{window.registry(), window.app_handle()};
  auto dispatch = [&context](std::string_view command, const Json& args) {
    mirovan::InvokePayload payload(mirovan::JsonDocument::parse_owned(args.dump(), mirovan::JsonMode::Value).value());
    auto reply = mirovan::invoke_handler(context, command, payload);
    if (!reply || !reply->ok) die(std::string(command) + " failed: " + (reply ? reply->error : "not found"));
    return std::move(reply->json);
  };
  for (const char* root : {"mono", "keys"}) dispatch("import_project", Json{{"rootPath", spec[root]}});
  if (!load_and_wait(
          view, [view] { webkit_web_view_reload(view); }, 60))
    die("the page did not load again");
  const std::string mono_name = js_string(std::string(spec["mono"]).substr(std::string(spec["mono"]).rfind('/') + 1));
  const std::string keys_name = js_string(std::string(spec["keys"]).substr(std::string(spec["keys"]).rfind('/') + 1));
  const int reps = spec["reps"];
  Json out;
  for (int i = 0; i < reps; ++i) {
    // Away to the small project and back, so each round paints the monorepo's dashboard afresh.
    Json round = Json::parse(
        js("const seedRow = await waitFor(() => projectRow(" +
           js_string(std::string(spec["seed"]).substr(std::string(spec["seed"]).rfind('/') + 1)) +
           "));"
           "seedRow.click(); await waitFor(() => treeFiles().length === 1); await sleep(200);"
           "const row = await waitFor(() => projectRow(" +
           mono_name +
           "));"
           "const start = performance.now(); row.click();"
           "await waitFor(() => treeFiles().length > 1, 600000); void document.body.offsetHeight;"
           "const paint = performance.now() - start;"
           "await sleep(1000); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
           "return {paint};"));
    out["paint_ms"].push_back(round["paint"]);
  }
  // Peak memory with the monorepo open, before anything in this view holds the reply in full.
  out["web_process_peak_kb"] = peak_kb_of(kWebProcess);
  // Back and forth between the monorepo and the file of many keys: what each round leaves behind.
  const std::string open_keys =
      "const row = await waitFor(() => projectRow(" + keys_name +
      ")); row.click();"
      "await waitFor(() => treeFiles().length === 1 && document.querySelector('tr[data-entry-id]'));"
      "await sleep(200); return true;";
  const std::string open_mono = "const row = await waitFor(() => projectRow(" + mono_name +
                                ")); row.click();"
                                "await waitFor(() => treeFiles().length > 1, 600000); await sleep(200); return true;";
  const int switches = spec.value("switches", 10);
  for (int i = 1; i <= switches; ++i) {
    js(open_keys);
    js(open_mono);
    out["switch_rss_kb"].push_back(settled_rss_kb_of(kWebProcess));  // every round: a leak climbs, settling does not
  }
  // The peers, in this process and this view: the core's get_project_detail through the
  // dispatcher, as the shell runs it, and JSON.parse of its reply text in the page.
  std::string mono_id;
  for (const Json& project : Json::parse(dispatch("list_projects", Json::object()))) {
    if (js_string(project["name"].get<std::string>()) == mono_name) mono_id = project["id"];
  }
  std::string reply_text;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    reply_text = dispatch("get_project_detail", Json{{"projectId", mono_id}});
    out["core_ms"].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // Opening a project also rescans it (the page shows what is on disk): the core's part of that.
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    dispatch("rescan_project", Json{{"projectId", mono_id}});
    out["rescan_ms"].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (spec.contains("reply_file")) std::ofstream(std::string(spec["reply_file"]), std::ios::binary) << reply_text;
  out["reply_bytes"] = reply_text.size();
  std::string().swap(reply_text);
  for (int i = 0; i < reps; ++i) {
    Json round = Json::parse(
        js("const id = (await mv.invoke('list_projects', {})).find((p) => p.name === " + mono_name +
           ").id;"
           "let t = performance.now(); await mv.invoke('get_project_detail', {projectId: id}, {form: 'page'});"
           "const call_page = performance.now() - t;"
           "t = performance.now(); const full = await mv.invoke('get_project_detail', {projectId: id});"
           "const call_full = performance.now() - t; const text = JSON.stringify(full);"
           "t = performance.now(); const detail = JSON.parse(text); const parse = performance.now() - t;"
           "const chip = document.querySelector('.pd-issues-head .chip').textContent;"
           "return {parse, call_page, call_full, findings: detail.health.length + detail.git.length, chip: "
           "Number(chip)};"));
    out["parse_ms"].push_back(round["parse"]);
    out["call_page_ms"].push_back(round["call_page"]);
    out["call_full_ms"].push_back(round["call_full"]);
    out["findings"] = round["findings"];
    out["panel_count"] = round["chip"];
  }
  // One file of many keys: a filter keystroke, the filter cleared, a row picked up for a drag and
  // the busy flag set, each round; then the ticks of one revealed value's countdown.
  const std::string keys_file = js_string(spec["keys_file"]);
  js("const row = await waitFor(() => projectRow(" + keys_name +
     ")); row.click();"
     "const file = await waitFor(() => treeFiles().find((b) => b.querySelector('.pd-tree-file-name')?.textContent "
     "=== " +
     keys_file +
     ")); file.click(); await waitFor(() => document.querySelector('tr[data-entry-id]'));"
     "await sleep(300); return true;");
  const std::vector<std::string> filters = spec["filters"];
  for (int i = 0; i < reps; ++i) {
    Json round = Json::parse(
        js("const input = await waitFor(() => find('.pd-filter-input'));"
           "const first = drawnKeys()[0]; const text = " +
           js_string(filters[i % filters.size()]) +
           ";"
           "const filter = await rendered(() => type(input, text));"
           "const matched = drawnKeys();"
           "if (matched.length === 0 || !matched.every((k) => k.toLowerCase().includes(text.toLowerCase())))"
           "  throw new Error('the filter ' + text + ' drew ' + matched.join(' '));"
           "await sleep(100); const clear = await rendered(() => type(input, ''));"
           "if (drawnKeys()[0] !== first) throw new Error('the cleared filter did not draw the list from its top');"
           "await sleep(100); const handle = find('tr[data-entry-id] .pd-handle'); handle.focus();"
           "const key = (k) => new KeyboardEvent('keydown', {key: k, bubbles: true, cancelable: true});"
           "const drag = await rendered(() => handle.dispatchEvent(key(' ')));"
           "if (!document.querySelector('tr.is-dragging')) throw new Error('Space on the handle picked no row up');"
           "handle.dispatchEvent(key('Escape')); await waitFor(() => !document.querySelector('tr.is-dragging'));"
           "await sleep(100); const rescan = find('.pd-keys-tools button[data-tip=\"Rescan Disk\"]');"
           "const busy = await rendered(() => rescan.click());"
           "await waitFor('Rescan: '); await sleep(1500);"
           "const rows = document.querySelectorAll('tr[data-entry-id]').length;"
           "return {filter, clear, drag, busy, rows};"));
    for (auto& [k, v] : round.items()) {
      if (k == "rows") {
        out["rendered_rows"].push_back(v);
      } else {
        out[k + "_ms"].push_back(v["render"]);
        out[k + "_frame_ms"].push_back(v["frame"]);
      }
    }
  }
  // The countdown's ticks come from a timer: each timer callback notes when it starts, and the
  // chip's change is timed from there to the layout after its render.
  const int ticks = std::min(std::max(reps, 3), 10);
  out["tick_ms"] = Json::parse(
      js("const mark = {timer: 0}; const realSetTimeout = window.setTimeout;"
         "window.setTimeout = (fn, ms, ...args) => realSetTimeout(() => { mark.timer = performance.now(); fn(...args); "
         "}, ms);"
         "try {"
         "  const row = document.querySelector('tr[data-entry-id]');"
         "  row.querySelector('button[data-tip=\"Reveal temporarily\"]').click();"
         "  const chip = () => row.querySelector('.pd-countdown');"
         "  await waitFor(() => chip()?.textContent.includes('12'));"
         "  const ticks = []; let last = chip().textContent;"
         "  const observer = new MutationObserver(() => {"
         "    void document.body.offsetHeight; const now = performance.now(); const text = chip()?.textContent;"
         "    if (text && text !== last) { ticks.push(now - mark.timer); last = text; } });"
         "  observer.observe(row, {subtree: true, characterData: true, childList: true});"
         "  await waitFor(() => ticks.length >= " +
         std::to_string(ticks) +
         ", 30000); observer.disconnect();"
         "  row.querySelector('button[data-tip=\"Reveal temporarily\"]').click(); await waitFor(() => !chip());"
         "  return ticks;"
         "} finally { window.setTimeout = realSetTimeout; }"));
  std::cout << out.dump() << "\n";
  return 0;
}

gboolean answer_floor_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  GBytes* bytes = g_bytes_new_static(text->data(), text->size());
  JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// A bare WebKitGTK view that asks for the reply's text with a message, as the page's bridge
// does, and keeps what JSON.parse makes of it: the least a page that holds the reply can cost.
int memory_floor(const std::string& reply_file) {
  std::ifstream in(reply_file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) die("no reply text in " + reply_file);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer_floor_message),
                   const_cast<std::string*>(&text));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr)) {
    die("cannot register the message handler");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const auto load = [view] { webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", nullptr); };
  if (!load_and_wait(view, load, 60)) die("the empty page did not load");
  const std::string kept =
      run_js(view,
             "window.kept = JSON.parse(await window.webkit.messageHandlers.floor.postMessage('reply'));"
             "return Object.keys(window.kept).length;",
             600);
  if (kept == "0") die("the reply parsed to nothing");
  settle(3);
  std::cout << Json{{"peak_kb", peak_kb_of(kWebProcess)}}.dump() << "\n";
  gtk_widget_destroy(window);
  g_object_unref(content);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // An uncaught exception must not leave the private X server behind.
  std::set_terminate([] {
    mirovan::testing::kill_xvfb();
    std::abort();
  });
  start_display();
  int rc = 2;
  if (args.size() == 2 && args[0] == "memory" && args[1] == "app") {
    rc = memory_app();
  } else if (args.size() == 2 && args[0] == "memory" && args[1] == "bare") {
    rc = memory_bare();
  } else if (args.size() == 2 && args[0] == "page") {
    rc = page(Json::parse(args[1]));
  } else if (args.size() == 2 && args[0] == "floor") {
    rc = memory_floor(args[1]);
  } else {
    std::fprintf(stderr, "usage: window_probe memory app|bare | page SPEC_JSON | floor REPLY_FILE\n");
  }
  mirovan::testing::stop_xvfb();
  return rc;
}
