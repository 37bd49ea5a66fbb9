import { useEffect, useRef } from "preact/hooks";
import { WorkspaceFrame } from "./frame/WorkspaceFrame";
import { CreateWorkspaceDialog } from "./screens/CreateWorkspaceDialog";
import { DropOverlay } from "./screens/DropOverlay";
import { LandingScreen } from "./screens/Landing";
import { UnlockScreen } from "./screens/UnlockScreen";
import { screenFor, type Screen } from "./screenFor";
import { useAppState } from "./state/store";
import { UpdateDialog } from "./update/UpdateDialog";
import { tabbables } from "./ui/modal";
import { DialogNotice } from "./ui/NoticeBar";

/**
 * Where the focus goes when one screen replaces another (a lock, an unlock, the first workspace):
 * the control went with the screen that held it, and the next Tab would start from the top of the
 * page. After a lock the passphrase field takes it; in the workspace frame the first control of its
 * main column (the key search), not the sidebar's lock button, which a second Enter would press;
 * on the landing screen its first control. A focus already put somewhere (an open dialog's) stays.
 */
function focusScreen(screen: Screen): void {
  const focused = document.activeElement;
  if (focused !== null && focused !== document.body) return;
  if (document.querySelector("dialog[open]")) return;
  const root = document.getElementById("root") ?? document.body;
  const field = screen === "unlock" ? root.querySelector<HTMLElement>(".unlock-screen input[type=password]") : null;
  const area = screen === "frame" ? root.querySelector<HTMLElement>(".frame-main") ?? root : root;
  (field ?? tabbables(area)[0])?.focus();
}

export function App() {
  const screen = useAppState((s) => screenFor(s.workspace));
  const shown = useRef(screen);
  useEffect(() => {
    if (shown.current === screen) return;
    shown.current = screen;
    focusScreen(screen);
  }, [screen]);
  return (
    <>
      {screen === "frame" ? <WorkspaceFrame /> : screen === "unlock" ? <UnlockScreen /> : <LandingScreen />}
      <CreateWorkspaceDialog />
      <UpdateDialog />
      <DropOverlay />
      <DialogNotice />
    </>
  );
}
