#!/usr/bin/env python3
"""Seeded, deterministic fixtures for the benchmarks.

Writes into <cache>/<size>/:
  mono/         a monorepo (git repository, realistic .gitignore files at the root and in many
                folders, some env files tracked)
  mono-nogit/   the same tree without .git (hard links, so it costs no file data)
  keys/pNN/     projects of exactly <files> x 50 entries, for the detail and key-search phases
  large.env     one large synthetic env file for the parse phase
  manifest.json what was generated; a manifest with the same version and size means "up to date"

Only env files are read by the scanner, so other files are small; the pruned trees
(node_modules, dist, build, .next, vendor, .git) are as large as real ones so that pruning shows.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys

GENERATOR_VERSION = 5
KEYS_VERSION = 2  # the keys projects alone are made again when only this changes
LARGE_VERSION = 2  # likewise for the large env file

SIZES = {
    # ~200k files in ~20k folders, 300 env files, node_modules >= 100k files.
    "large": dict(
        apps=12, packages=60, services=28, src_dirs=80, files_per_dir=9,
        nm_packages=1500, nm_files=80, nm_nested_every=25,
        build_every=2, build_files=90, vendor_files=400,
        env_files=300, keys_projects=10, keys_files=100, large_env_bytes=16 << 20,
    ),
    # ~2k files for the CI smoke pass.
    "small": dict(
        apps=2, packages=4, services=2, src_dirs=8, files_per_dir=8,
        nm_packages=25, nm_files=40, nm_nested_every=5,
        build_every=2, build_files=20, vendor_files=30,
        env_files=30, keys_projects=2, keys_files=10, large_env_bytes=256 << 10,
    ),
}

SKIPPED = [".git", "dist", "build", ".next", ".nuxt", "vendor", "node_modules"]
ENTRIES_PER_KEYS_FILE = 50

WORDS = ["DATABASE", "REDIS", "STRIPE", "SENTRY", "AWS", "GITHUB", "SMTP", "JWT", "OAUTH", "S3",
         "POSTGRES", "MONGO", "KAFKA", "RABBIT", "ELASTIC", "SLACK", "TWILIO", "OPENAI", "ALGOLIA",
         "MAPBOX", "SEGMENT", "DATADOG", "AUTH0", "FIREBASE", "SUPABASE", "CLOUDINARY", "PUSHER",
         "MAILGUN", "SENDGRID", "VERCEL", "NEXT_PUBLIC_API", "CDN", "CACHE", "QUEUE", "SESSION",
         "CSRF", "LOG", "FEATURE", "BILLING", "SEARCH"]
SUFFIXES = ["URL", "HOST", "PORT", "USER", "PASSWORD", "SECRET", "TOKEN", "API_KEY", "REGION",
            "BUCKET", "TIMEOUT", "ENABLED", "DSN", "CLIENT_ID", "CLIENT_SECRET", "LEVEL"]
ENV_NAMES = [".env", ".env.example", ".env.local", ".env.production", ".env.development",
             ".env.test", ".env.staging", ".env.production.local"]
PLACEHOLDERS = ["changeme", "your-api-key", "<secret>", "xxx", "TODO", "replace-me"]


def rand_token(rng, n):
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    return "".join(rng.choice(alphabet) for _ in range(n))


def value_for(rng, key):
    r = rng.random()
    if r < 0.06:
        return ""
    if r < 0.12:
        return rng.choice(PLACEHOLDERS)
    if key.endswith("PORT"):
        return str(rng.randint(1024, 65535))
    if key.endswith("URL") or key.endswith("DSN"):
        return "https://%s.example.com/%s" % (rand_token(rng, 6).lower(), rand_token(rng, 8))
    if key.endswith("ENABLED"):
        return rng.choice(["true", "false"])
    return rand_token(rng, rng.randint(12, 48))


def env_text(rng, lines_wanted, example=False, key_suffix=""):
    """20-60 lines: comments, blanks, quoting, export prefixes, inline comments, duplicates."""
    out = ["# generated for benchmarks"]
    seen = []
    prefix = rng.choice(["", "", "APP_", "SVC_", "WEB_"])
    while len(out) < lines_wanted:
        r = rng.random()
        if r < 0.10:
            out.append("")
        elif r < 0.18:
            out.append("# " + rand_token(rng, rng.randint(5, 30)))
        elif r < 0.21 and seen:
            key = rng.choice(seen)  # duplicate key
            out.append("%s=%s" % (key, value_for(rng, key)))
        else:
            key = prefix + rng.choice(WORDS) + "_" + rng.choice(SUFFIXES) + key_suffix
            seen.append(key)
            value = "" if example and rng.random() < 0.5 else value_for(rng, key)
            q = rng.random()
            if q < 0.15:
                line = '%s="%s"' % (key, value)
            elif q < 0.22:
                line = "%s='%s'" % (key, value)
            elif q < 0.27:
                line = "export %s=%s" % (key, value)
            elif q < 0.31:
                line = "%s=%s # %s" % (key, value, rand_token(rng, 8))
            elif q < 0.33:
                line = '%s = "%s with spaces # and hash"' % (key, value)
            else:
                line = "%s=%s" % (key, value)
            out.append(line)
    return "\n".join(out) + "\n"


class Writer:
    def __init__(self, root):
        self.root = root
        self.files = 0
        self.dirs = 0
        self.made = set()

    def mkdir(self, rel):
        if rel in self.made:
            return
        os.makedirs(os.path.join(self.root, rel), exist_ok=True)
        # count every new folder level
        parts = rel.split("/")
        for i in range(1, len(parts) + 1):
            p = "/".join(parts[:i])
            if p not in self.made:
                self.made.add(p)
                self.dirs += 1

    def write(self, rel, data):
        d = os.path.dirname(rel)
        if d:
            self.mkdir(d)
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(data)
        self.files += 1


def source_text(rng, rel):
    return "// %s\nexport const v%d = %d;\n" % (rel, rng.randint(0, 1 << 30), rng.randint(0, 1000))


def gen_mono(root, p, rng):
    w = Writer(root)
    os.makedirs(root)
    env_paths = []

    workspaces = ["apps/app%02d" % i for i in range(p["apps"])] + \
                 ["packages/pkg%02d" % i for i in range(p["packages"])] + \
                 ["services/svc%02d" % i for i in range(p["services"])]

    # Source trees: src/<module>/<sub>/file, tracked by git.
    for wi, ws in enumerate(workspaces):
        w.write(ws + "/package.json", '{"name": "%s", "version": "1.0.%d"}\n' % (ws.split("/")[1], wi))
        w.write(ws + "/README.md", "# %s\n" % ws)
        for d in range(p["src_dirs"]):
            sub = "%s/src/mod%02d/part%d" % (ws, d // 4, d % 4)
            for f in range(p["files_per_dir"]):
                rel = "%s/file%02d.ts" % (sub, f)
                w.write(rel, source_text(rng, rel))
        # Build output beside the sources (pruned), often with a copied env file in it.
        if wi % p["build_every"] == 0:
            out = rng.choice(["dist", "build", ".next"])
            for f in range(p["build_files"]):
                w.write("%s/%s/chunk%03d/c%d.js" % (ws, out, f // 10, f), "x=%d\n" % f)
            w.write("%s/%s/.env" % (ws, out), "COPIED_INTO_BUILD=1\n")
        if ws.startswith("services/") and wi % 4 == 0:
            for f in range(p["vendor_files"]):
                w.write("%s/vendor/github.com/lib%d/f%d.go" % (ws, f // 20, f), "package lib\n")
            w.write(ws + "/vendor/.env", "VENDORED=1\n")

    # Env files: the root pair, then spread over the workspaces (root and config/ folders).
    def add_env(rel, example):
        lines = rng.randint(20, 60)
        w.write(rel, env_text(rng, lines, example))
        env_paths.append(rel)

    add_env(".env.example", True)
    add_env(".env", False)
    i = 0
    while len(env_paths) < p["env_files"]:
        ws = workspaces[i % len(workspaces)]
        nws = len(workspaces)
        name = ENV_NAMES[(i // (2 * nws)) % len(ENV_NAMES)]
        folder = ws if (i // nws) % 2 == 0 else ws + "/config"
        rel = folder + "/" + name
        if not os.path.exists(os.path.join(root, rel)):
            add_env(rel, name == ".env.example")
        i += 1

    # Names that must NOT be listed, and links that must not be followed.
    for rel in ["apps/app00/.envrc", "apps/app00/env", "apps/app00/x.env", "apps/app00/.ENV",
                "apps/app00/.environment"]:
        w.write(rel, "NOT_AN_ENV_FILE=1\n")
    os.symlink("../../.env", os.path.join(root, "apps/app00/src/.env"))
    os.symlink("../packages/pkg00", os.path.join(root, "apps/linked-pkg"))

    # node_modules: many small packages, some nested node_modules, some shipping env files.
    for k in range(p["nm_packages"]):
        base = "node_modules/" + ("@scope%d/lib%04d" % (k % 7, k) if k % 3 == 0 else "lib%04d" % k)
        if k % p["nm_nested_every"] == 0:
            base = "node_modules/lib%04d/node_modules/inner%04d" % (k + 1, k)
        w.write(base + "/package.json", '{"name": "lib%04d"}\n' % k)
        for f in range(p["nm_files"] - 1):
            sub = ["lib", "dist", "esm", "types", "src"][f % 5]
            w.write("%s/%s/f%03d.js" % (base, sub, f), "")
        if k % 50 == 0:
            w.write(base + "/.env", "SHIPPED_BY_A_DEPENDENCY=1\n")

    # Nested .gitignore files: each workspace carries its framework's template, config folders and
    # half of the source modules one of their own, so the scan meets one in many folders.
    templates = {
        "apps": ["# next.js", "/.next/", "/out/", ".env*.local", "next-env.d.ts", "*.tsbuildinfo"],
        "packages": ["dist/", "*.tsbuildinfo", "coverage/", ".env", "!.env.example"],
        "services": ["/vendor/", "*.pid", ".env.*", "!.env.example", "!config/"],
    }
    for ws in workspaces:
        w.write(ws + "/.gitignore", "\n".join(templates[ws.split("/")[0]]) + "\n")
        if os.path.isdir(os.path.join(root, ws, "config")):
            w.write(ws + "/config/.gitignore", ".env.staging\n*.local\n")
        for d in range(0, p["src_dirs"] // 4, 2):
            w.write("%s/src/mod%02d/.gitignore" % (ws, d), "*.generated.ts\n/tmp/\n")

    gitignore = "\n".join([
        "# dependencies", "node_modules", "", "# builds", "dist", "build", ".next", "coverage",
        "*.log", "", "# env files", ".env", ".env.local", ".env.development", ".env.test",
        ".env.production.local", "!.env.example", "",
    ])
    w.write(".gitignore", gitignore)
    return w, sorted(env_paths)


def git_init(root, env_paths, rng):
    env = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.invalid",
               GIT_AUTHOR_DATE="2024-01-01T00:00:00Z", GIT_COMMITTER_DATE="2024-01-01T00:00:00Z")
    run = lambda *a: subprocess.run(["git", "-C", root, "-c", "gc.auto=0", *a], check=True, env=env,
                                    stdout=subprocess.DEVNULL)
    run("init", "-q", "-b", "main")
    run("add", "-A")
    # A few real secrets committed by mistake: the "tracked" findings.
    leaked = [p for p in env_paths if p.endswith("/.env") or p.endswith(".env.local")]
    rng.shuffle(leaked)
    leaked = sorted(leaked[: max(2, len(env_paths) // 30)])
    run("add", "-f", "--", *leaked)
    run("commit", "-q", "-m", "fixture")
    run("gc", "-q")  # packed, as a real clone is


def gen_keys(root, p, rng):
    """Projects with exactly keys_files x 50 entries each. One application's environments: every
    file of a project (examples included) has the project's 50 keys, in its own order, so entries
    are what the detail carries, not thousands of missing-key findings."""
    vocab = ["%s_%s" % (a, b) for a in WORDS for b in SUFFIXES]
    for proj in range(p["keys_projects"]):
        project_keys = rng.sample(vocab, ENTRIES_PER_KEYS_FILE)
        for f in range(p["keys_files"]):
            keys = rng.sample(project_keys, ENTRIES_PER_KEYS_FILE)
            text = "".join("%s=%s\n" % (k, value_for(rng, k)) for k in keys)
            rel = "p%02d/svc%03d/%s" % (proj, f, ENV_NAMES[f % len(ENV_NAMES)])
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as fh:
                fh.write(text)


def gen_large_env(path, size, rng):
    parts = []
    total = 0
    n = 0
    while total < size:
        # keys numbered per block: duplicates stay as rare as in the files of a project
        block = env_text(rng, 60, key_suffix="_%d" % n)
        parts.append(block)
        total += len(block)
        n += 1
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(parts))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", choices=sorted(SIZES), default="large")
    ap.add_argument("--cache", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".cache"))
    ap.add_argument("--seed", type=int, default=20240101)
    ap.add_argument("--force", action="store_true")
    args = ap.parse_args()

    out = os.path.join(os.path.abspath(args.cache), args.size)
    manifest_path = os.path.join(out, "manifest.json")
    want = {"version": GENERATOR_VERSION, "size": args.size, "seed": args.seed}
    p = SIZES[args.size]
    if not args.force and os.path.exists(manifest_path):
        with open(manifest_path) as f:
            have = json.load(f)
        if all(have.get(k) == v for k, v in want.items()):
            remade = []
            if have.get("keys_version") != KEYS_VERSION:
                shutil.rmtree(os.path.join(out, "keys"), ignore_errors=True)
                gen_keys(os.path.join(out, "keys"), p, random.Random(args.seed + 1))
                have["keys_version"] = KEYS_VERSION
                remade.append("key projects")
            if have.get("large_version") != LARGE_VERSION:
                gen_large_env(os.path.join(out, "large.env"), p["large_env_bytes"], random.Random(args.seed + 2))
                have["large_version"] = LARGE_VERSION
                remade.append("large env file")
            if remade:
                with open(manifest_path, "w") as f:
                    json.dump(have, f, indent=2)
                print("%s made again: %s" % (" and ".join(remade), out))
            else:
                print("fixtures up to date: " + out)
            return 0
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    rng = random.Random(args.seed)

    mono = os.path.join(out, "mono")
    w, env_paths = gen_mono(mono, p, rng)
    git_init(mono, env_paths, rng)
    nogit = os.path.join(out, "mono-nogit")
    subprocess.run(["cp", "-al", mono, nogit], check=True)
    shutil.rmtree(os.path.join(nogit, ".git"))
    gen_keys(os.path.join(out, "keys"), p, random.Random(args.seed + 1))
    gen_large_env(os.path.join(out, "large.env"), p["large_env_bytes"], random.Random(args.seed + 2))

    files = dirs = 0
    for _, dnames, fnames in os.walk(mono):
        files += len(fnames)
        dirs += len(dnames)
    nm_files = sum(len(f) for _, _, f in os.walk(os.path.join(mono, "node_modules")))
    manifest = dict(want, keys_version=KEYS_VERSION, large_version=LARGE_VERSION, files=files, folders=dirs, node_modules_files=nm_files,
                    env_files=len(env_paths), keys_projects=p["keys_projects"],
                    keys_entries_per_project=p["keys_files"] * ENTRIES_PER_KEYS_FILE)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=2)
    print("generated %s: %d files, %d folders (%d in node_modules), %d env files" %
          (out, files, dirs, nm_files, len(env_paths)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
