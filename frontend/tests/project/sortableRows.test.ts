import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { dragReducer, endedBecause, keyboardStep, type DragAction } from "../../src/project/sortableRows";
import type { DragState } from "../../src/project/keyRules";

const pointer: DragState = { mode: "pointer", from: 2, over: 4, dy: 30 };
const keyboard: DragState = { mode: "keyboard", from: 2, over: 4, dy: 0 };

describe("the drag reducer", () => {
  test("each action gives the drag that follows it", () => {
    const cases: Array<[DragState | null, DragAction, DragState | null]> = [
      [null, { type: "start", mode: "pointer", index: 3 }, { mode: "pointer", from: 3, over: 3, dy: 0 }],
      [null, { type: "start", mode: "keyboard", index: 0 }, { mode: "keyboard", from: 0, over: 0, dy: 0 }],
      [pointer, { type: "follow", dy: 42, over: 5 }, { mode: "pointer", from: 2, over: 5, dy: 42 }],
      // Over no row: the target stays where it was, the row still follows the pointer.
      [pointer, { type: "follow", dy: 42, over: -1 }, { mode: "pointer", from: 2, over: 4, dy: 42 }],
      [keyboard, { type: "move", over: 9 }, { mode: "keyboard", from: 2, over: 9, dy: 0 }],
      [pointer, { type: "scroll", scrolling: true }, { ...pointer, scrolling: true }],
      [{ ...pointer, scrolling: true }, { type: "scroll", scrolling: false }, { ...pointer, scrolling: false }],
      [pointer, { type: "end" }, null],
      [null, { type: "follow", dy: 1, over: 1 }, null],
      [null, { type: "move", over: 1 }, null],
      [null, { type: "scroll", scrolling: true }, null],
    ];
    for (const [state, action, next] of cases) assert.deepEqual(dragReducer(state, action), next, JSON.stringify(action));
  });

  test("a follow that changes nothing keeps the same drag, so nothing renders again", () => {
    assert.equal(dragReducer(pointer, { type: "follow", dy: 30, over: 4 }), pointer);
    assert.equal(dragReducer(pointer, { type: "follow", dy: 30, over: -1 }), pointer);
    assert.equal(dragReducer(pointer, { type: "scroll", scrolling: false }), pointer);
  });
});

describe("the keyboard's steps", () => {
  test("space or Enter picks a row up, moves it and drops it; Tab drops it and moves on; Escape puts it back", () => {
    const cases: Array<[DragState | null, string, ReturnType<typeof keyboardStep>]> = [
      [null, " ", { type: "pick" }],
      [null, "Enter", { type: "pick" }],
      [null, "ArrowDown", null],
      [null, "Tab", null],
      [keyboard, "ArrowDown", { type: "move", over: 5 }],
      [keyboard, "ArrowUp", { type: "move", over: 3 }],
      [keyboard, "PageDown", { type: "move", over: 12 }],
      [keyboard, "Home", { type: "move", over: 0 }],
      [keyboard, "End", { type: "move", over: 29 }],
      [keyboard, " ", { type: "finish", drop: true, keepKey: false }],
      [keyboard, "Enter", { type: "finish", drop: true, keepKey: false }],
      [keyboard, "Tab", { type: "finish", drop: true, keepKey: true }],
      [keyboard, "Escape", { type: "finish", drop: false, keepKey: false }],
      [keyboard, "a", null],
      // A pointer's drag is not the keyboard's to move or end.
      [pointer, "ArrowDown", null],
      [pointer, "Escape", null],
    ];
    for (const [state, key, step] of cases) assert.deepEqual(keyboardStep(state, key, 30, 8), step, `${key} with ${state?.mode}`);
  });
});

describe("a drag ended by a change of the list", () => {
  test("says what changed: the file shown, the file on disk, the filter, or else a reload", () => {
    const start = { rows: [], fileId: "f1", fileHash: "h1", filter: "" };
    const cases: Array<[Partial<typeof start>, string]> = [
      [{ fileId: "f2", fileHash: "h2" }, "another env file is shown"],
      [{ fileHash: "h2" }, "the file changed on disk"],
      [{ fileHash: "h2", filter: "K" }, "the file changed on disk"],
      [{ filter: "K" }, "the key filter changed"],
      [{}, "the file's keys were loaded again"],
    ];
    for (const [change, reason] of cases) assert.equal(endedBecause(start, { ...start, ...change }), reason, JSON.stringify(change));
  });
});
