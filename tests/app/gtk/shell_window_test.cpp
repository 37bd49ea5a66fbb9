// The real window: the page from the application scheme, the page bridge through the permission
// gate to the dispatcher and the plugins, and events back to the page.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/gtk/plugins.hpp"
#include "app/gtk/window_harness.hpp"
#include "modules/workspace/database.hpp"
#include "platform/paths.hpp"
#include "shared/json_reader.hpp"
#include "support/process.hpp"
#include "shared/json_writer.hpp"
#include "shared/sqlite.hpp"

namespace mirovan::testing {
namespace {

// Each body run through run_js has its own scope, so `mv` is gone once that call ends. A test that
// needs a value in a later call parks it on `window`, as the event tests do with `window.got` and
// `window.changed`.
constexpr const char* kBridge = "const mv = window.__MIROVAN_INTERNALS__;\n";

std::string js(const std::string& body) { return kBridge + body; }

// Answers the next message dialog that shows up with `response`, noting its title and text.
struct DialogAnswer {
  // The GTK response id to send, such as GTK_RESPONSE_OK; the test sets it before arming the
  // timer, and the two strings are filled in by the callback.
  int response;
  std::string title;
  std::string text;
};

// Runs as a GLib timeout. While no message dialog is visible it asks to be called again; after
// answering one it removes itself, so each armed timer answers exactly one dialog. `data` points
// at a DialogAnswer on the test's stack, so the dialog must have been answered before that test
// returns.
gboolean answer_visible_dialog(gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  GtkWidget* dialog = visible_toplevel(GTK_TYPE_MESSAGE_DIALOG);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  answer->title = title != nullptr ? title : "";
  gchar* text = nullptr;
  // Reading a string property through g_object_get hands over a newly allocated copy, which is why
  // it is copied into the answer and then released with g_free.
  g_object_get(dialog, "text", &text, nullptr);
  answer->text = text != nullptr ? text : "";
  g_free(text);
  // The response comes last, because whoever handles it may destroy the dialog, and the title and
  // text could not be read after that.
  gtk_dialog_response(GTK_DIALOG(dialog), answer->response);
  return G_SOURCE_REMOVE;
}

TEST_F(ShellTest, TheMainWindowLoadsTheEntryPageFromTheAppScheme) {
  // run_js gives the returned value back as JSON text, so an expected string carries its own
  // quotes here and in the tests below.
  EXPECT_EQ(run_js("return location.href"), "\"mirovan://localhost/index.html\"");
  // The page's script (or the placeholder) has put content into the root.
  EXPECT_EQ(run_js("return document.querySelector('#root').childElementCount > 0"), "true");
  EXPECT_STREQ(gtk_window_get_title(window()), "Mirovan");
  EXPECT_TRUE(gtk_window_get_resizable(window()));
  EXPECT_NE(gtk_window_get_icon(window()), nullptr);
  int width = 0, height = 0;
  // This reads the size the window asks for, not the size it has on screen, which a window manager
  // is free to change.
  gtk_window_get_default_size(window(), &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

// Only the factories and the names of what they build are examined, so the environment can do with
// a getter that yields no window. The names are compared as whole vectors: a swapped pair fails
// just as a missing plugin does, and "aptabase" has to come last.
TEST(DefaultPlugins, RegisterInTheirFixedOrderWithAnalyticsOnlyWhenEnabled) {
  const AppContext context = build_context(AssetTable({}));
  const std::vector<std::string> argv = {"mirovan"};
  const gtk::PluginEnv env{context, [] { return static_cast<GtkWindow*>(nullptr); }, argv};
  for (bool analytics : {false, true}) {
    const gtk::DefaultPlugins plugins = gtk::register_default_plugins(analytics);
    std::vector<std::string> names;
    for (const gtk::PluginFactory& factory : plugins.factories) names.push_back(factory(env).name);
    std::vector<std::string> expected = {"opener", "dialog", "process", "updater"};
    if (analytics) expected.push_back("aptabase");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(plugins.analytics != nullptr, analytics);
  }
}

// The probe is started from a copy in a temporary folder, so that the file at its path can be
// replaced without touching the built one. It is handed its own path, the path of an output file
// and the stage name "first". The output is read only after the process has ended with status 0.
TEST(ProcessPlugin, RestartRunsTheFileAtTheStartingPathEvenAfterItWasReplaced) {
  TempDir dir;
  const std::filesystem::path probe = std::filesystem::path(dir.str()) / "restart_probe";
  std::filesystem::copy_file(MIROVAN_RESTART_PROBE, probe);
  std::string program = probe.string();
  std::string output = dir.str() + "/restarted";
  std::string stage = "first";
  // posix_spawn wants an array of writable char pointers closed by a null one, hence the named
  // strings and data() instead of literals; the strings have to stay alive until the spawn
  // returns.
  char* argv[] = {program.data(), output.data(), stage.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The restarted process is the new file, not the unlinked image that was running.
  EXPECT_EQ(dir.read("restarted"), probe.string());
}

// Two separate reasons for having nothing to do are covered: with `has_window` false the
// configuration has no windows at all, and with it true the main window exists but the default
// icon is an empty WindowIcon. Both must count as success, not as an error.
TEST(DesktopShellIcon, WithoutAMainWindowOrAnIconSetupLeavesTheIconAlone) {
  for (bool has_window : {false, true}) {
    AppContext context = build_context(AssetTable({}));
    if (has_window) {
      context.default_window_icon = WindowIcon{};
    } else {
      context.config.windows.clear();
    }
    StateRegistry registry;
    // The context is moved into the shell, so every change to its configuration has to be made
    // before this line. The registry is passed by pointer and declared first, so it is destroyed
    // after the shell.
    gtk::DesktopShell shell(std::move(context), "key", &registry, gtk::ShellOptions{false});
    ASSERT_TRUE(shell.create_windows().ok());
    EXPECT_TRUE(shell.set_main_window_icon().ok()) << has_window;
    if (has_window) {
      EXPECT_EQ(gtk_window_get_icon(shell.window("main")), nullptr);
    }
  }
}

// "Hidden" here means not enumerable: Object.keys lists only enumerable properties, so the name is
// missing there although `window.__MIROVAN_INTERNALS__` still finds the object.
TEST_F(ShellTest, TheBridgeIsAHiddenFrozenObjectThatSaysItRunsInTheShell) {
  EXPECT_EQ(run_js(js("return [mv.isShell, Object.isFrozen(mv), Object.keys(window).includes('__MIROVAN_INTERNALS__'),"
                      " typeof mv.invoke, typeof mv.listen]")),
            R"([true,true,false,"function","function"])");
}

TEST_F(ShellTest, AnApplicationCommandRoundTripsThroughTheDispatcher) {
  EXPECT_EQ(run_js(js("const s = await mv.invoke('workspace_status'); return [s.initialized, s.unlocked]")),
            "[false,false]");
  // A failing command rejects with its plain text.
  EXPECT_EQ(run_js(js("try { await mv.invoke('reveal_env_value', {entryId: 'x'}); return 'resolved' }"
                      " catch (e) { return e }")),
            "\"workspace is locked\"");
  EXPECT_EQ(run_js(js("try { await mv.invoke('no_such_command'); return 'resolved' } catch (e) { return e }")),
            json_string(command_not_found_text("no_such_command")));
}

// The refusals come from different stages, and each has its own text. `process|exit` names a
// registered plugin but is stopped by the permission gate, `aptabase` fails at the plugin lookup
// because analytics is not registered in this shell, and `open_url` is turned down for the URL it
// was given. Returning 'resolved' after the await keeps an unexpected success from looking like a
// refusal.
TEST_F(ShellTest, PluginCommandsPassTheGateOrAreRefusedWithItsText) {
  EXPECT_EQ(run_js(js("return await mv.invoke('plugin:app|version')")), "\"2.0.1\"");
  EXPECT_EQ(run_js(js("return await mv.invoke('plugin:app|name')")), "\"Mirovan\"");
  EXPECT_EQ(run_js(js("try { await mv.invoke('plugin:process|exit', {code: 3}); return 'resolved' }"
                      " catch (e) { return e }")),
            "\"Command plugin:process|exit not allowed by ACL\"");
  EXPECT_EQ(run_js(js("try { await mv.invoke('plugin:aptabase|track_event', {name: 'x'}); return 'resolved' }"
                      " catch (e) { return e }")),
            "\"plugin aptabase not found\"");
  EXPECT_EQ(run_js(js("try { await mv.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'});"
                      " return 'resolved' } catch (e) { return e }")),
            "\"Not allowed to open url file:///etc/passwd\"");
  // The updater is registered: a check reaches it (and fails on this closed network) instead of
  // being refused by the gate or the plugin lookup; an unknown download id is its own refusal.
  const std::string check =
      run_js(js("try { await mv.invoke('plugin:updater|check', {}); return 'resolved' }"
                " catch (e) { return e }"));
  // The check's own error depends on the network, so its text is not pinned; only the wordings of
  // the gate and of the plugin lookup are ruled out.
  EXPECT_EQ(check.find("not allowed by ACL"), std::string::npos) << check;
  EXPECT_EQ(check.find("not found"), std::string::npos) << check;
  const std::string install =
      run_js(js("try { await mv.invoke('plugin:updater|download_and_install', {rid: 999});"
                " return 'resolved' } catch (e) { return e }"));
  EXPECT_NE(install, "\"resolved\"");
  EXPECT_EQ(install.find("plugin updater not found"), std::string::npos) << install;
}

TEST_F(ShellTest, TheMessageDialogAnswersWhichButtonWasPressed) {
  DialogAnswer ok{GTK_RESPONSE_OK, {}, {}};
  // The timer has to be armed before run_js, which does not come back until the page's promise has
  // settled, and that promise waits for the dialog. The callback gets its turn from the main loop
  // that runs meanwhile, every 20 ms until the dialog is visible.
  g_timeout_add(20, answer_visible_dialog, &ok);
  EXPECT_EQ(run_js(js("return await mv.invoke('plugin:dialog|message',"
                      " {message: 'Delete the key?', title: 'Confirm', buttons: 'OkCancel'})")),
            "true");
  EXPECT_EQ(ok.title, "Confirm");
  EXPECT_EQ(ok.text, "Delete the key?");

  // The page's confirm() is the same native dialog, answered through a promise.
  DialogAnswer cancel{GTK_RESPONSE_CANCEL, {}, {}};
  g_timeout_add(20, answer_visible_dialog, &cancel);
  EXPECT_EQ(run_js("return await window.confirm('Really?')"), "false");
  EXPECT_EQ(cancel.text, "Really?");
}

TEST_F(ShellTest, TheOpenDialogAnswersTheChosenFolderOrNullWhenCancelled) {
  TempDir folder;
  // With `directory` set and one folder chosen, the reply is a plain string, not an array of one.
  ChooserAnswer pick(folder.str(), true);
  g_timeout_add(20, answer_visible_chooser, &pick);
  EXPECT_EQ(run_js(js("return await mv.invoke('plugin:dialog|open', {options: {directory: true, title: 'Import'}})")),
            json_string(folder.str()));
  EXPECT_EQ(pick.title, "Import");

  // A default ChooserAnswer cancels the dialog. Even with `multiple` set, cancelling gives null
  // and not an empty list.
  ChooserAnswer cancel;
  g_timeout_add(20, answer_visible_chooser, &cancel);
  EXPECT_EQ(run_js(js("return await mv.invoke('plugin:dialog|open', {options: {multiple: true}})")), "null");
}

TEST_F(ShellTest, AMessageWithoutTheLaunchKeyStaysUnansweredWhileAKeyedCallAfterItAnswers) {
  // Answers come back in order, so once the keyed call has answered (and one more turn of the
  // page's loop), an answer to the unkeyed one would have settled it.
  EXPECT_EQ(run_js(js("const settled = [];"
                      "const messages = [{key: 'guess'}, {key: ''}, {key: 42}, {}, 'workspace_status', null]"
                      "  .map((m) => m && typeof m === 'object' ? {...m, cmd: 'workspace_status', args: {}} : m);"
                      "for (const message of messages) {"
                      "  window.webkit.messageHandlers.mirovan.postMessage(message)"
                      "    .then((v) => settled.push(['resolved', v]), (e) => settled.push(['rejected', e])); }"
                      "const version = await mv.invoke('plugin:app|version');"
                      "await new Promise((resolve) => setTimeout(resolve, 0));"
                      "return [version, settled]")),
            R"(["2.0.1",[]])");
}

TEST_F(ShellTest, AKeyedMessageTheShellCannotReadIsAnsweredWithTheDriversJsonError) {
  // A lone surrogate, which JSON text can only carry as an escape that no UTF-8 text holds, and
  // arguments nested deeper than the reader goes.
  auto sent =
      parse_json_text(run_js(js("let deep = 'x'; for (let i = 0; i < 200; i++) deep = [deep];"
                                "const calls = [['unlock_workspace', {passphrase: 'a\\ud800b'}],"
                                "  ['import_project', {rootPath: deep}]];"
                                "const out = [];"
                                "for (const [cmd, args] of calls) {"
                                "  let answer;"
                                "  try { answer = ['resolved', await mv.invoke(cmd, args)] } catch (e) { answer = e }"
                                "  out.push([JSON.stringify({cmd, args}), answer]); }"
                                "return out")));
  ASSERT_TRUE(sent.ok());
  ASSERT_EQ(sent.value().size(), 2u);
  TempDir home;
  for (const Json& call : sent.value()) {
    const std::string line = call[0].get<std::string>();
    // The same request goes to the command-line driver, whose `error` field is the text the shell
    // has to match. HOME and XDG_DATA_HOME point into a temporary folder, so the driver works on
    // data of its own.
    const CapturedRun driver = run_captured({MIROVAN_IPC_BINARY}, {{"HOME", home.str()}, {"XDG_DATA_HOME", home.str()}},
                                            home.str(), line + "\n", std::chrono::seconds(30));
    ASSERT_TRUE(driver.exited) << driver.standard_error;
    auto reply = parse_json_text(driver.standard_output);
    ASSERT_TRUE(reply.ok()) << driver.standard_output;
    ASSERT_TRUE(call[1].is_string()) << call[1].dump();
    EXPECT_EQ(call[1].get<std::string>(), reply.value()["error"].get<std::string>()) << line.substr(0, 80);
    // rfind with position 0 can match only at the very start, so this is a prefix test. Equal
    // texts alone would also pass if both sides failed for some other reason.
    EXPECT_EQ(call[1].get<std::string>().rfind("json error: ", 0), 0u) << call[1];
  }
}

// The page's policy lets no frame load at all; even the blank frame that stays gets no bridge.
TEST_F(ShellTest, ABridgeAndItsKeyExistOnlyInTheTopFrameOfTheApp) {
  // As JSON text the key is also a valid JavaScript literal and can be pasted into the script
  // below. That script goes through getOwnPropertyNames, which includes non-enumerable properties,
  // and skips those that throw when read. The frame can still post to the native handler, but
  // without the key; the keyed call made afterwards gives an answer to that message time to show
  // up in `answered`.
  const std::string key = json_string(shell().invoke_key());
  EXPECT_EQ(run_js(js("const frame = document.createElement('iframe');"
                      "const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));"
                      "frame.src = '/index.html?frame'; document.body.appendChild(frame); await loaded;"
                      "const inner = frame.contentWindow;"
                      // Same origin: the page could read anything the frame had been given.
                      "const found = [];"
                      "for (const name of Object.getOwnPropertyNames(inner)) {"
                      "  let value; try { value = inner[name] } catch (e) { continue }"
                      "  if (value === " +
                      key +
                      ") found.push(name); }"
                      "let answered = false;"
                      "inner.webkit.messageHandlers.mirovan.postMessage({cmd: 'plugin:app|version', args: {}})"
                      "  .then(() => { answered = true }, () => { answered = true });"
                      "await mv.invoke('plugin:app|version');"
                      "await new Promise((resolve) => setTimeout(resolve, 0));"
                      "return [inner.location.href, '__MIROVAN_INTERNALS__' in inner, found, answered, mv.isShell]")),
            R"(["about:blank",false,[],false,true])");
}

TEST_F(ShellTest, DeveloperToolsStayOffInAReleaseBuild) {
#ifdef NDEBUG
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view())));
  // Even a window configured for them gets none.
  AppContext context = build_context(AssetTable({}));
  // This has to be set before the context is moved into the shell below.
  context.config.windows.at(0).devtools = true;
  StateRegistry registry;
  gtk::DesktopShell asking(std::move(context), "key", &registry, gtk::ShellOptions{false});
  ASSERT_TRUE(asking.create_windows().ok());
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(asking.web_view("main"))));
#else
  GTEST_SKIP() << "a development build offers the developer tools";
#endif
}

// The handler's return value is taken as raw JSON text, so a faulty handler can be imitated
// directly: a string holding a byte that is not UTF-8, a word that JSON does not know, and an
// object that breaks off. Each is tried with and without the page's form, since both have to end
// in the same kind of error.
TEST_F(ShellTest, AReplyThePageCannotReadAnswersItsJsonError) {
  Plugin app;
  app.name = "app";
  for (const char* reply : {"\"\xff\"", "NaN", "{\"a\": "}) {
    app.commands["version"] = {[reply](const PluginCall&) -> Result<std::string> { return std::string(reply); }, true};
    // Registering a plugin under the name "app" again puts this one in place of the earlier one,
    // so `version` now gives the broken reply.
    shell().register_plugin(app);
    for (const char* options : {"", ", {}, {form: 'page'}"}) {
      const std::string answer =
          run_js(js(std::string("try { return ['resolved', await mv.invoke('plugin:app|version'") + options +
                    ")] } catch (e) { return e }"));
      EXPECT_EQ(answer.rfind("\"JSON error: ", 0), 0u) << reply << options << ": " << answer;
      // The bare prefix with its quotes is 14 characters, so a longer answer must also carry a
      // cause.
      EXPECT_GT(answer.size(), std::string("\"JSON error: \"").size()) << "the cause is missing";
    }
  }
}

// A project whose detail holds more findings of each severity than the page's form keeps, with
// names beyond ASCII in its folders; the workspace is made from it and its id returned.
std::string import_project_with_many_findings(const std::function<std::string(const std::string&)>& run,
                                              const TempDir& folder) {
  // The files hold three kinds of trouble: 30 keys that the example names and the local file
  // lacks, 12 keys with empty values, and one key defined ten times. The test that compares both
  // forms needs more than 8 findings of every severity, so smaller numbers here could leave it
  // with nothing to cut.
  std::string example;
  std::string local;
  for (int i = 0; i < 30; ++i) example += "KEY_" + std::to_string(i) + "=\n";
  for (int i = 0; i < 12; ++i) local += "EMPTY_" + std::to_string(i) + "=\n";
  folder.write("café 🚀/日本/.env.example", example);
  folder.write("café 🚀/日本/.env", local);
  folder.write("café 🚀/.env",
               std::string("DUP=1\n") + "DUP=2\nDUP=3\nDUP=4\nDUP=5\nDUP=6\nDUP=7\nDUP=8\nDUP=9\nDUP=10\n");
  // This is a JavaScript object literal and not JSON, so its keys need no quotes; the path goes
  // through json_string, which escapes it.
  const std::string request = R"({request: {target: {path: )" + json_string((folder.path() / "café 🚀").string()) +
                              R"(, kind: 'folder'}, passphrase: 'correct horse', trust_device: false}})";
  const std::string imported = run("const r = await mv.invoke('create_workspace_and_import', " + request +
                                   ", {form: 'page'});"
                                   "return [r.detail.project.id, r.detail.health_count, r.detail.health.length];");
  auto parsed = parse_json_text(imported);
  EXPECT_TRUE(parsed.ok()) << imported;
  // GoogleTest's ASSERT macros work only in functions that return void, so a failure is reported
  // with EXPECT and signalled by an empty id, which callers must check.
  if (!parsed.ok()) return "";
  // `health_count` is the full number of findings and `health` the shortened list, so a count
  // above the length proves that the cut took place.
  EXPECT_GT(parsed.value()[1].get<int>(), parsed.value()[2].get<int>()) << "the import's reply was not cut";
  return parsed.value()[0].get<std::string>();
}

TEST_F(ShellTest, AReplyInThePagesFormIsTheReplyWithItsFindingsCutToTheFirstOfEachSeverityAndCounted) {
  TempDir folder;
  const auto page = [this](const std::string& body) { return run_js(js(body), 60); };
  const std::string id = import_project_with_many_findings(page, folder);
  ASSERT_FALSE(id.empty());
  // The expected list is worked out from the full reply. `seen` counts findings by severity and
  // the filter keeps one while its count is at most 8: of 30 findings of one severity, numbers 1
  // to 8 stay and 9 to 30 go, with the order unchanged. `rest` drops the two fields that may
  // differ, and everything else must match as text, including the order of keys.
  EXPECT_EQ(
      page("const full = await mv.invoke('get_project_detail', {projectId: " + json_string(id) +
           "});"
           "const cut = await mv.invoke('get_project_detail', {projectId: " +
           json_string(id) +
           "}, {form: 'page'});"
           "const seen = {};"
           "const firsts = full.health.filter((f) => (seen[f.severity] = (seen[f.severity] ?? 0) + 1) <= 8);"
           "const rest = ({health, health_count, ...others}) => JSON.stringify(others);"
           "return [JSON.stringify(cut.health) === JSON.stringify(firsts), cut.health_count === full.health.length,"
           "  Object.keys(seen).sort(), Object.values(seen).every((n) => n > 8), rest(cut) === rest(full),"
           "  cut.project.name, cut.health.filter((f) => f.message.includes('日本/.env')).length > 0];"),
      R"([true,true,["error","info","warning"],true,true,"café 🚀",true])");
}

TEST_F(ShellTest, AFailureInTheMiddleOfALargeReplyAnswersTheCoresErrorInEitherForm) {
  TempDir folder;
  const auto page = [this](const std::string& body) { return run_js(js(body), 60); };
  const std::string id = import_project_with_many_findings(page, folder);
  ASSERT_FALSE(id.empty());
  // One finding halfway down the list is no longer text the core can read.
  {
    // A second connection edits the file behind the running application. The block closes it
    // before the page asks for the project again.
    auto db = Db::open(app_data_dir().value() + "/" + kDatabaseFileName, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // The byte C3 opens a two-byte UTF-8 sequence and 28 cannot continue one. The offset is half
    // the number of rows: with 40 findings it skips 20 and spoils the 21st, so good rows come
    // before the bad one.
    ASSERT_TRUE(db.value()
                    .exec("UPDATE health_findings SET message = CAST(X'C328' AS TEXT) WHERE rowid = "
                          "(SELECT rowid FROM health_findings ORDER BY rowid LIMIT 1 OFFSET "
                          "(SELECT COUNT(*) / 2 FROM health_findings))")
                    .ok());
  }
  // Both outcomes are gathered in one list so that they can be compared with each other. A reply
  // begun before the bad row must not surface in part: each form has to reject, with the same
  // text.
  const std::string answers = page(
      "const answers = [];"
      "for (const options of [undefined, {form: 'page'}]) {"
      "  try { await mv.invoke('get_project_detail', {projectId: " +
      json_string(id) +
      "}, options); answers.push('resolved'); }"
      "  catch (e) { answers.push(e); } }"
      "return answers;");
  auto parsed = parse_json_text(answers);
  ASSERT_TRUE(parsed.ok()) << answers;
  ASSERT_EQ(parsed.value().size(), 2u);
  EXPECT_EQ(parsed.value()[0], parsed.value()[1]);
  EXPECT_EQ(parsed.value()[0].get<std::string>().rfind("database error: ", 0), 0u) << answers;
}

TEST_F(ShellTest, AnEventEmittedFromAnotherThreadReachesAListener) {
  // The script returns null and not the promise, because run_js would otherwise wait for an event
  // that has not been emitted yet. The listener takes itself off after the first event.
  run_js(
      js("window.got = new Promise((resolve) => { const off = mv.listen('project-changed', (p) => {"
         " off(); resolve(p) }) }); return null"));
  // The handle is copied into the thread. Joining first means that the emit call has returned
  // before the page is asked for the event.
  std::thread([app = shell().app_handle()] {
    ASSERT_TRUE(app.emit("project-changed", R"({"project_id":"p1"})").ok());
  }).join();
  EXPECT_EQ(run_js("return await window.got"), R"({"project_id":"p1"})");
}

TEST_F(ShellTest, AWatchedProjectsFileChangeArrivesAsProjectChanged) {
  TempDir project;
  project.write(".env", "A=1\n");
  const std::string request = R"({request: {target: {path: )" + json_string(project.str()) +
                              R"(, kind: 'auto'}, passphrase: 'correct horse', trust_device: false}})";
  const std::string imported = run_js(js("return await mv.invoke('create_workspace_and_import', " + request + ")"), 60);
  auto parsed = parse_json_text(imported);
  ASSERT_TRUE(parsed.ok()) << imported;
  const std::string project_id = parsed.value()["detail"]["project"]["id"].get<std::string>();
  // The listener is in place and the detail call has been answered before the file is changed
  // below, so the event cannot come too early to be heard.
  run_js(
      js("window.changed = new Promise((resolve) => mv.listen('project-changed', resolve));"
         "await mv.invoke('get_project_detail', {projectId: " +
         json_string(project_id) + "}); return null"));
  project.write(".env", "A=2\n");
  EXPECT_EQ(run_js("return await window.changed"), R"({"project_id":)" + json_string(project_id) + "}");
}

TEST_F(ShellTest, ThePageCannotNavigateOrOpenAWindowAwayFromTheAppScheme) {
  // about:blank loads even without a network, so a navigation that got through would show.
  for (const char* url :
       {"https://example.com/", "about:blank", "file:///etc/hostname", "data:text/html,<p>away</p>"}) {
    SCOPED_TRACE(url);
    run_js(std::string("location.href = '") + url + "'; return null");
    EXPECT_EQ(run_js(std::string("return window.open('") + url + "') === null"), "true");
    // The condition is never true, so this runs the main loop for the whole half second.
    iterate_until([] { return false; }, 0.5);  // time for a load that got through to replace the page
    // The address is checked from inside the page and then from the view, and the command after
    // that shows that the bridge still works.
    EXPECT_EQ(run_js("return location.href"), "\"mirovan://localhost/index.html\"");
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
    EXPECT_EQ(run_js(js("return await mv.invoke('plugin:app|version')")), "\"2.0.1\"");
  }
}

TEST_F(ShellTest, AMainFrameLoadAwayFromTheAppIsRefusedWhoeverAsksForIt) {
  // Loads asked for outside the page (as WebKit does for a dropped link) pass no check of the
  // page's own; the shell's navigation policy alone keeps them out.
  TempDir secrets;
  secrets.write("secret.txt", "SECRET_MARKER_9b2e\n");
  for (const std::string& url :
       {"file://" + secrets.str() + "/secret.txt", std::string("data:text/html,SECRET_MARKER_9b2e"),
        std::string("about:blank"), std::string("https://example.com/")}) {
    SCOPED_TRACE(url);
    // The log has to exist before the load is requested. Waiting until it has seen the URL proves
    // that the navigation was really asked for; without that, an unchanged page would prove
    // nothing.
    NavigationLog log;
    webkit_web_view_load_uri(view(), url.c_str());
    ASSERT_TRUE(iterate_until([&] { return log.saw(url); }));
    iterate_until([] { return false; }, 0.5);  // time for a load that got through to replace the page
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
    EXPECT_EQ(run_js("return [location.href, document.body.innerText.includes('SECRET_MARKER_9b2e')]"),
              R"(["mirovan://localhost/index.html",false])");
  }
}

TEST_F(ShellTest, AClickedExternalLinkGoesOnlyToTheOpener) {
  // The registered opener, its open_url noted instead of run: its scope check is held by the
  // gate test above, and the desktop's launch has nothing to open here.
  auto asked = std::make_shared<std::vector<std::string>>();
  // The rest of the plugin stays as the application builds it, and only `open_url` is swapped. The
  // list is shared with the handler because the shell keeps the plugin registered beyond this
  // scope. The handler returns "null" because a reply has to be JSON text.
  Plugin opener = gtk::make_opener_plugin(shell().context().permissions);
  opener.commands.at("open_url") = {[asked](const PluginCall& call) -> Result<std::string> {
                                      asked->push_back((*call.args)["url"].get<std::string>());
                                      return std::string("null");
                                    },
                                    true};
  shell().register_plugin(opener);

  // `opened` says whether the link should reach the opener. The cases cover a link for a new
  // window and one for the same window, each with a scheme that is passed on and one that is not.
  struct Case {
    const char* link;
    bool opened;
  };
  const Case cases[] = {
      {R"(<a href="https://example.com/docs" target="_blank">)", true},
      {R"(<a href="mailto:team@example.com">)", true},
      {R"(<a href="ftp://example.com/file" target="_blank">)", false},
      {R"(<a href="about:blank">)", false},
  };
  // xdotool works in screen coordinates, so the view's own origin is needed. With the view at (10,
  // 20) the click lands at (60, 70), which is point (50, 50) of the 300 by 100 link pinned to the
  // page's top left corner.
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &x, &y);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    asked->clear();
    NavigationLog log;
    // The markup goes into a single-quoted JavaScript string, so the links above use only double
    // quotes. The previous case's link is looked up and removed before the new one is attached, so
    // the id always finds the current one.
    run_js(std::string("const holder = document.createElement('div'); holder.innerHTML = '") + c.link +
           "link</a>'; const a = holder.firstChild; a.id = 'probe-link';"
           " a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:100px;z-index:2147483647;"
           "display:block;background:#fff'; document.getElementById('probe-link')?.remove();"
           " document.body.appendChild(a); return null");
    // A real click through the X server, so the page sees the user's gesture.
    Child click({"xdotool", "mousemove", std::to_string(x + 50), std::to_string(y + 50), "click", "1"});
    ASSERT_TRUE(click.finished());
    // The href is read back from the page because the browser may normalise the URL, and the log
    // and the opener have to be compared with that form. The substr drops the JSON quotes:
    // `"about:blank"` has 13 characters, of which the middle 11 are kept.
    const std::string href = run_js("return document.getElementById('probe-link').href");
    const std::string url = href.substr(1, href.size() - 2);
    ASSERT_TRUE(iterate_until([&] { return log.saw(url); })) << "the click asked for no navigation";
    iterate_until([] { return false; }, 0.5);  // time for a load that got through to replace the page
    // An opened link must be reported exactly once with its full URL; for the others the list has
    // to stay empty.
    EXPECT_EQ(*asked, c.opened ? std::vector<std::string>{url} : std::vector<std::string>{});
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "mirovan://localhost/index.html");
  }
}

TEST_F(ShellTest, APageFromElsewhereGetsTheBridgeButEveryCommandIsRefused) {
  // The navigation policy keeps such pages out; the gate must refuse them on its own as well.
  const gulong policy = g_signal_handler_find(
      view(), G_SIGNAL_MATCH_ID, g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
  ASSERT_NE(policy, 0u);
  g_signal_handler_block(view(), policy);
  ASSERT_TRUE(load_and_wait(view(), [this] {
    // The HTML is given directly, and the address serves as its base URL, so the page takes on a
    // foreign origin without any network.
    webkit_web_view_load_html(view(), "<!doctype html><title>elsewhere</title>", "https://example.com/page");
  }));
  ASSERT_EQ(run_js("return location.href"), "\"https://example.com/page\"");
  // An application command and a plugin command are both tried, as either could have been let
  // through on its own.
  EXPECT_EQ(run_js(js("try { await mv.invoke('list_projects'); return 'resolved' } catch (e) { return e }")),
            "\"Command list_projects not allowed by ACL\"");
  EXPECT_EQ(run_js(js("try { await mv.invoke('plugin:app|version'); return 'resolved' } catch (e) { return e }")),
            "\"Command plugin:app|version not allowed by ACL\"");
}

TEST_F(ShellTest, AnUnknownPathServesTheEntryPage) {
  // The length check keeps two empty bodies from passing as equal.
  EXPECT_EQ(run_js("const [a, b] = await Promise.all(['/projects/42', '/index.html'].map((p) => fetch(p)));"
                   "const [ta, tb] = [await a.text(), await b.text()];"
                   "return [a.headers.get('content-type'), ta === tb && ta.length > 0]"),
            R"(["text/html",true])");
  // WebKit hands over the path still percent-encoded; the lookup decodes it once.
  EXPECT_EQ(run_js("const [a, b] = await Promise.all(['/mirovan-icon%2Dlight.png', '/mirovan-icon-light.png']"
                   ".map((p) => fetch(p)));"
                   "const [ta, tb] = [new Uint8Array(await a.arrayBuffer()), new Uint8Array(await b.arrayBuffer())];"
                   "return [a.headers.get('content-type'), ta.length > 0 && ta.length === tb.length &&"
                   " ta.every((x, i) => x === tb[i])]"),
            R"(["image/png",true])");
}

}  // namespace
}  // namespace mirovan::testing
