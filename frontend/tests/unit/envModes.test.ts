import { test } from "node:test";
import assert from "node:assert/strict";
import { envModeFor, sortEnvFilesByMode } from "../../src/project/envModes";

const CASES: Array<[string, string, number, "production" | "normal"]> = [
  [".env", "DEFAULT", 20, "normal"],
  [".env.example", "EXAMPLE", 10, "normal"],
  ["apps/web/.env.local", "LOCAL", 30, "normal"],
  [".env.development.local", "DEVELOPMENT", 40, "normal"],
  [".env.dev", "DEV", 41, "normal"],
  [".env.test", "TEST", 50, "normal"],
  [".env.Staging", "STAGING", 60, "normal"],
  [".env.stage", "STAGE", 61, "normal"],
  [".env.preview", "PREVIEW", 62, "normal"],
  [".env.prod", "PRODUCTION", 70, "production"],
  [".env.PROD.local", "PRODUCTION", 70, "production"],
  [".env.production.local", "PRODUCTION", 70, "production"],
  [".env.production-eu", "PRODUCTION EU", 100, "normal"],
  [".env.e2e_test", "E2E TEST", 100, "normal"],
  [".env.", "ENV", 100, "normal"],
  [".env.local.local", "LOCAL", 30, "normal"],
  ["config/settings.env", "settings.env", 100, "normal"],
  ["apps\\api\\.env.production", "PRODUCTION", 70, "production"],
];

for (const [path, label, rank, risk] of CASES) {
  test(`env mode of ${path} is ${label}`, () => {
    const mode = envModeFor(path);
    assert.equal(mode.mode_label, label);
    assert.equal(mode.sort_rank, rank);
    assert.equal(mode.risk, risk);
  });
}

test("the file label is the last segment, whichever separator the path uses", () => {
  assert.equal(envModeFor("apps\\web\\.env.local").file_label, ".env.local");
  assert.equal(envModeFor("apps/web/.env.local").file_label, ".env.local");
  assert.equal(envModeFor(".env").file_label, ".env");
});

test("mode order: rank, then label, then path", () => {
  const files = [".env.staging", "b/.env", ".env.zeta", ".env", ".env.example", ".env.alpha", "a/.env"].map((relative_path) => ({ relative_path }));
  assert.deepEqual(sortEnvFilesByMode(files).map((f) => f.relative_path), [
    ".env.example", ".env", "a/.env", "b/.env", ".env.staging", ".env.alpha", ".env.zeta",
  ]);
  // The input stays in its order.
  assert.equal(files[0].relative_path, ".env.staging");
});
