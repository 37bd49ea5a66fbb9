// The comparison's status chips read in both themes: each tone's text against its tint, laid over
// the panel and over a hovered row, has at least the 4.5:1 contrast of WCAG AA, worked out from
// the colours the style sheets define.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// Run from tests/.out/unit/ once bundled.
const src = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "src");
const styles = readFileSync(join(src, "styles.css"), "utf8");
const project = readFileSync(join(src, "project", "project.css"), "utf8");

type Rgba = [number, number, number, number];

/** The custom properties of the first rule whose selector is exactly `selector`. */
function variables(selector: string): Map<string, string> {
  const at = styles.indexOf(`${selector} {`);
  assert.ok(at >= 0, `a rule for ${selector}`);
  const body = styles.slice(at, styles.indexOf("}", at));
  return new Map([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((match) => [match[1], match[2].trim()]));
}

/** The declarations of the rule for `selector` in `sheet`. */
function declarations(sheet: string, selector: string): Map<string, string> {
  const at = sheet.indexOf(`${selector} {`);
  assert.ok(at >= 0, `a rule for ${selector}`);
  const body = sheet.slice(sheet.indexOf("{", at) + 1, sheet.indexOf("}", at));
  return new Map(body.split(";").map((part) => part.split(":").map((side) => side.trim())).filter((pair) => pair.length === 2) as [string, string][]);
}

function colour(text: string, theme: Map<string, string>): Rgba {
  const named = /^var\(--([\w-]+)\)$/.exec(text);
  if (named) {
    const value = theme.get(named[1]);
    assert.ok(value, `--${named[1]} is defined`);
    return colour(value, theme);
  }
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) return [0, 2, 4].map((at) => Number.parseInt(hex[1].slice(at, at + 2), 16)).concat(1) as Rgba;
  const rgba = /^rgba\(([^)]+)\)$/.exec(text);
  assert.ok(rgba, `a colour: ${text}`);
  return rgba[1].split(",").map(Number) as Rgba;
}

/** `top` laid over the opaque `bottom`. */
function over(top: Rgba, bottom: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

test("every status tone of the comparison reads at 4.5:1 or more in both themes, also on a hovered row", () => {
  const light = variables(":root");
  const themes = { light, dark: new Map([...light, ...variables(":root.dark")]) };
  const hovered = declarations(project, ".pd-compare tbody tr:hover td").get("background");
  assert.ok(hovered, "a hovered row has a background");
  const found: string[] = [];
  for (const [name, theme] of Object.entries(themes)) {
    for (const tone of ["tone-danger", "tone-grey", "tone-primary"]) {
      const rule = declarations(styles, `.${tone}`);
      for (const [under, background] of [["panel", "var(--card)"], ["hovered row", hovered]]) {
        const ground = over(colour(rule.get("background")!, theme), colour(background, theme));
        const ratio = contrast(over(colour(rule.get("color")!, theme), ground), ground);
        if (ratio < 4.5) found.push(`${name} ${tone} on the ${under}: ${ratio.toFixed(2)}`);
      }
    }
  }
  assert.deepEqual(found, []);
});
