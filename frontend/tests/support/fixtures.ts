// Small project folders on disk.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export interface ProjectFolder {
  root: string;
  write(relativePath: string, text: string): void;
  remove(): void;
}

export function makeProject(files: Record<string, string>, name = "app"): ProjectFolder {
  const base = mkdtempSync(join(tmpdir(), "mirovan-project-"));
  const root = join(base, name);
  mkdirSync(root);
  const write = (relativePath: string, text: string) => {
    const full = join(root, relativePath);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  };
  for (const [path, text] of Object.entries(files)) write(path, text);
  return { root, write, remove: () => rmSync(base, { recursive: true, force: true }) };
}
