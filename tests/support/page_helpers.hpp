// Page-side helpers shared by every script that drives the real page from C++ (the window tests
// and the window benchmark): element lookups as a user sees them, and typing. Each user puts its
// own waits after these.
#pragma once

namespace mirovan::testing {

inline constexpr const char* kPageBasics = R"JS(
const mv = window.__MIROVAN_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pageText = () => document.body.innerText;
const visible = (el) => el.getClientRects().length > 0;
// Visible elements matching `selector`, narrowed to those whose trimmed text is `text` when given.
const all = (selector, text) => Array.from(document.querySelectorAll(selector))
  .filter((el) => visible(el) && (text === undefined || el.textContent.trim() === text));
const find = (selector, text) => all(selector, text)[0] ?? null;
// Typing as the page sees it: the value changes and an input event follows.
function type(input, value) {
  input.focus();
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
)JS";

}  // namespace mirovan::testing
