// The Debian package made from this build by CPack, and `cmake --install`: what they hold, that
// the desktop's own validators accept their desktop entry and AppStream metainfo, and that the
// packaged program, extracted into a temporary root, starts under Xvfb with the landing screen in
// a window that the desktop entry names.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "../webdriver/driver.mjs";

const buildDir = process.env.MIROVAN_BUILD_DIR;
const sourceDir = process.env.MIROVAN_SOURCE_DIR;
const version = process.env.MIROVAN_VERSION;
const APP_ID = "com.tovik.mirovan-app";
const ICONS = ["32x32", "128x128", "128x128@2", "256x256"].map((size) => `usr/share/icons/hicolor/${size}/apps/${APP_ID}.png`);
const FILES = ["usr/bin/mirovan", `usr/share/applications/${APP_ID}.desktop`, ...ICONS, `usr/share/metainfo/${APP_ID}.metainfo.xml`];

let work;
let deb;
let root;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", maxBuffer: 64 << 20, timeout: 300_000, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(" ")} failed (${result.status}):\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

// The keys of a desktop entry's [Desktop Entry] group.
function desktopEntry(file) {
  const entry = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const match = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (match) entry[match[1]] = match[2];
  }
  return entry;
}

before(() => {
  assert.ok(buildDir && sourceDir && version, "MIROVAN_BUILD_DIR, MIROVAN_SOURCE_DIR and MIROVAN_VERSION must be set");
  work = mkdtempSync(join(tmpdir(), "mirovan-package-"));
  run("cpack", ["--config", join(buildDir, "CPackConfig.cmake"), "-B", join(work, "out")], { cwd: buildDir });
  const arch = run("dpkg", ["--print-architecture"]).trim();
  deb = join(work, "out", `mirovan_${version}_${arch}.deb`);
  root = join(work, "root");
  mkdirSync(root);
  if (existsSync(deb)) run("dpkg-deb", ["-x", deb, root]);
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the package is named by its version and architecture and holds the program and its desktop files", () => {
  assert.ok(existsSync(deb), `no ${deb}; made: ${readdirSync(join(work, "out")).join(", ")}`);
  const listed = new Map();
  for (const line of run("dpkg-deb", ["--contents", deb]).split("\n").filter(Boolean)) {
    const [mode, owner, , , , path] = line.split(/\s+/);
    listed.set(path.replace(/^\.\//, ""), { mode, owner });
  }
  for (const file of FILES) {
    assert.ok(listed.has(file), `${file} is not in the package:\n${[...listed.keys()].join("\n")}`);
    assert.equal(listed.get(file).owner, "root/root", file);
  }
  assert.equal(listed.get("usr/bin/mirovan").mode, "-rwxr-xr-x");
  for (const icon of ICONS) assert.equal(listed.get(icon).mode, "-rw-r--r--", icon);
});

test("the package depends on the libraries the program links, on git, and recommends a Secret Service", () => {
  const field = (name) => run("dpkg-deb", ["-f", deb, name]).trim();
  assert.equal(field("Package"), "mirovan");
  assert.equal(field("Maintainer"), "Mirovan developers <mirovan@tovik.com>");
  assert.equal(field("Version"), version);
  assert.equal(field("Architecture"), run("dpkg", ["--print-architecture"]).trim());
  const depends = field("Depends").split(/,\s*/).map((d) => d.split(/\s/)[0]);
  for (const name of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libsqlite3-0", "libargon2-1", "libc6", "git"]) {
    assert.ok(depends.includes(name), `Depends lacks ${name}: ${field("Depends")}`);
  }
  assert.match(field("Recommends"), /^gnome-keyring\b/);
});

test("desktop-file-validate and appstreamcli accept the entry and the metainfo, which name each other", () => {
  const entryFile = join(root, "usr/share/applications", `${APP_ID}.desktop`);
  const metainfo = join(root, "usr/share/metainfo", `${APP_ID}.metainfo.xml`);
  assert.equal(run("desktop-file-validate", [entryFile]), "");
  run("appstreamcli", ["validate", "--no-net", metainfo]);
  const entry = desktopEntry(entryFile);
  assert.deepEqual(
    { Name: entry.Name, Exec: entry.Exec, Icon: entry.Icon, StartupWMClass: entry.StartupWMClass },
    { Name: "Mirovan", Exec: "/usr/bin/mirovan", Icon: APP_ID, StartupWMClass: APP_ID },
  );
  // Launchers file it under Development, show the package's summary as its comment, and find it
  // by the words users search for.
  assert.equal(entry.Categories, "Development;");
  const xml = readFileSync(metainfo, "utf8");
  const summary = /<summary>(.+)<\/summary>/.exec(xml)?.[1];
  assert.ok(summary);
  assert.equal(entry.Comment, summary);
  for (const word of ["env", "dotenv", "secrets"]) assert.ok(entry.Keywords.split(";").includes(word), entry.Keywords);
  assert.match(xml, new RegExp(`<id>${APP_ID.replaceAll(".", "\\.")}</id>`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${APP_ID}\\.desktop</launchable>`));
  assert.match(xml, /<metadata_license>CC0-1\.0<\/metadata_license>/);
  assert.match(xml, /<project_license>LicenseRef-proprietary<\/project_license>/);
});

// A private session bus, so the program's bus name can be asked for without meeting another copy.
async function privateBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    daemon.on("error", reject);
    daemon.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
  });
  return { address, stop: () => daemon.kill() };
}

test("the extracted program starts with the landing screen in a window that the desktop entry names", async () => {
  const home = join(work, "home");
  mkdirSync(home);
  const bus = await privateBus();
  let app;
  try {
    // The user's own data folder (no XDG_DATA_HOME), as a start from the launcher has.
    app = await startApp({
      binary: join(root, "usr/bin/mirovan"),
      env: { HOME: home, XDG_DATA_HOME: undefined, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    const landing = await app.session.run(`
      for (let i = 0; i < 600 && !document.body.innerText.includes("Import a project to begin"); i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return document.body.innerText;`);
    assert.match(landing, /Import a project to begin/);
    assert.ok(statSync(join(home, ".local/share", APP_ID, "mirovan.sqlite3")).isFile());

    // X11 matches the entry's StartupWMClass against the window's WM_CLASS; xdotool reads it.
    const display = { env: { ...process.env, DISPLAY: app.session.display } };
    const pattern = `^${APP_ID.replaceAll(".", "\\.")}$`;
    assert.notEqual(run("xdotool", ["search", "--classname", pattern], display).trim(), "");
    assert.notEqual(run("xdotool", ["search", "--class", pattern], display).trim(), "");
    const owner = run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", `string:${APP_ID}`], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    assert.match(owner, /boolean true/);
  } finally {
    await app?.close();
    bus.stop();
  }
});

test("cmake --install puts the same files under another prefix, naming the executable there, and uninstall removes them", () => {
  const prefix = join(work, "my apps");  // a space, which the entry's Exec must quote
  run("cmake", ["--install", buildDir, "--prefix", prefix]);
  for (const file of FILES) assert.ok(existsSync(join(prefix, file.replace(/^usr\//, ""))), file);
  const entryFile = join(prefix, "share/applications", `${APP_ID}.desktop`);
  assert.equal(run("desktop-file-validate", [entryFile]), "");
  assert.equal(desktopEntry(entryFile).Exec, `"${join(prefix, "bin/mirovan")}"`);

  run("cmake", [`-DMANIFEST=${join(buildDir, "install_manifest.txt")}`, "-P", join(sourceDir, "cmake/uninstall.cmake")]);
  for (const file of FILES) assert.ok(!existsSync(join(prefix, file.replace(/^usr\//, ""))), `${file} is still there`);
});
