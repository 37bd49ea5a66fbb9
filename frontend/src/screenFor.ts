export type Screen = "frame" | "unlock" | "landing";

/** The workspace status alone decides which screen shows. */
export function screenFor(workspace: { initialized: boolean; unlocked: boolean }): Screen {
  if (workspace.unlocked) return "frame";
  if (workspace.initialized) return "unlock";
  return "landing";
}
