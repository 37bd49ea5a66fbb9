// What the page may reach: it is served with a content security policy that keeps its scripts,
// styles and requests at home, and lets its error reports out to the DSN's host alone.
#include <chrono>
#include <string>

#include "app/gtk/window_harness.hpp"
#include "shared/json_writer.hpp"
#include "support/loopback_http.hpp"

namespace mirovan::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBridge = "const mv = window.__MIROVAN_INTERNALS__;\n";

// Runs `body` after noting every policy violation the page reports in `violations`.
std::string with_violations(const std::string& body) {
  return std::string(kBridge) +
         "const violations = [];"
         "document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));\n" +
         body;
}

TEST_F(ShellTest, ThePagesPolicyKeepsItsScriptsAndRequestsAtHome) {
  LoopbackHttpServer server(LoopbackHttpServer::Mode::Answer);
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(server.port()) + "/collect";
  EXPECT_EQ(run_js(with_violations(
                "const own = await fetch('/index.html');"
                "let sent = 'sent';"
                "try { await fetch('" +
                elsewhere +
                "', {method: 'POST', body: 'x'}) } catch (e) { sent = e.name }"
                "let evaluated = 'evaluated';"
                "try { eval('1') } catch (e) { evaluated = e.name }"
                "const inline = document.createElement('script');"
                "inline.textContent = 'window.inlineRan = true';"
                "document.body.appendChild(inline);"
                // Violation reports arrive as tasks of their own: wait for all three, within a bound.
                "for (let i = 0; i < 1000 && violations.length < 3; i++) await new Promise((r) => setTimeout(r, 10));"
                "return [own.status, own.headers.get('content-security-policy') === " +
                json_string(shell().content_policy()) + ", sent, evaluated, window.inlineRan === true, violations]")),
            R"([200,true,"TypeError","EvalError",false,["connect-src","script-src","script-src-elem"]])");
  // A plain build names no DSN: nothing outside the application may be reached.
  EXPECT_EQ(shell().content_policy(),
            "default-src 'none'; script-src mirovan:; style-src mirovan:; img-src mirovan: data:; font-src mirovan:; "
            "connect-src mirovan:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // The refused request never left: its promise settled before any connection could be made.
  EXPECT_FALSE(server.wait_for_request(0ms));
}

TEST_F(ShellTest, ThePageLoadsAndDrawsUnderItsPolicyWithoutAViolation) {
  // Every violation from the start of the document on, the page's own load included.
  WebKitUserScript* recorder = webkit_user_script_new(
      "window.violations = [];"
      "document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + "
      "e.blockedURI));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), recorder);
  webkit_user_script_unref(recorder);
  ASSERT_TRUE(load_and_wait(view(), [this] { webkit_web_view_reload(view()); }));
  // The landing screen with its logo, the style sheet and a glyph drawn from the sheet's data URLs.
  EXPECT_EQ(run_js("await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));"
                   "const sheets = Array.from(document.styleSheets).filter((s) => s.href);"
                   "const images = Array.from(document.images);"
                   "await Promise.all(images.map((i) => i.decode().catch(() => null)));"
                   "const glyph = document.createElement('span'); glyph.className = 'glyph glyph-eye';"
                   "document.body.appendChild(glyph);"
                   "const mask = getComputedStyle(glyph).webkitMaskImage || getComputedStyle(glyph).maskImage;"
                   "return [document.querySelector('#root').childElementCount > 0, sheets.length,"
                   " sheets[0].cssRules.length > 0, images.length > 0 && images.every((i) => i.naturalWidth > 0),"
                   " mask.startsWith('url(\"data:image/svg+xml'), window.violations]"),
            "[true,1,true,true,true,[]]");
}

TEST_F(ShellTest, ThePageHasNoPeerConnectionsWebGlOrScriptedClipboard) {
  EXPECT_EQ(
      run_js("const canvas = document.createElement('canvas');"
             "return [typeof RTCPeerConnection, canvas.getContext('webgl') === null,"
             " canvas.getContext('webgl2') === null, document.execCommand('paste'),"
             " navigator.mediaDevices === undefined || typeof navigator.mediaDevices.getUserMedia !== 'function']"),
      R"(["undefined",true,true,false,true])");
}

// The window whose page reports its errors to a DSN on a loopback server.
class ReportingWindowTest : public ShellTest {
 protected:
  LoopbackHttpServer server{LoopbackHttpServer::Mode::Answer};
  const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42";

  std::optional<AppContext> changed_context() override {
    AppContext context = build_context(AssetTable(frontend_asset_entries()));
    context.config.page_security.error_report_dsn = dsn;
    return context;
  }
};

TEST_F(ReportingWindowTest, ThePagesErrorReportsReachTheDsnHostAndNoOtherHost) {
  EXPECT_NE(
      shell().content_policy().find("connect-src mirovan: http://127.0.0.1:" + std::to_string(server.port()) + ";"),
      std::string::npos)
      << shell().content_policy();
  // An error nobody catches is reported by the page's own client.
  EXPECT_EQ(run_js("setTimeout(() => { throw new Error('nobody caught this') }); return null"), "null");
  const auto request = server.wait_for_request(30s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->request_line.rfind("POST /api/42/envelope/?", 0), 0u) << request->request_line;
  EXPECT_NE(request->body.find("nobody caught this"), std::string::npos) << request->body;
  EXPECT_NE(request->body.find("\"release\":\"mirovan-app@v2.0.1\""), std::string::npos);
  EXPECT_EQ(request->headers.count("cookie"), 0u);
  // Another port of the same host is not the DSN's.
  LoopbackHttpServer other(LoopbackHttpServer::Mode::Answer);
  EXPECT_EQ(run_js("try { await fetch('http://127.0.0.1:" + std::to_string(other.port()) +
                   "/x'); return 'sent' } catch (e) { return e.name }"),
            "\"TypeError\"");
}

}  // namespace
}  // namespace mirovan::testing
