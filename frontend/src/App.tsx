import { WorkspaceFrame } from "./frame/WorkspaceFrame";
import { CreateWorkspaceDialog } from "./screens/CreateWorkspaceDialog";
import { DropOverlay } from "./screens/DropOverlay";
import { LandingScreen } from "./screens/Landing";
import { UnlockScreen } from "./screens/UnlockScreen";
import { useAppState } from "./state/store";
import { UpdateDialog } from "./update/UpdateDialog";

export type Screen = "frame" | "unlock" | "landing";

export function screenFor(workspace: { initialized: boolean; unlocked: boolean }): Screen {
  if (workspace.unlocked) return "frame";
  if (workspace.initialized) return "unlock";
  return "landing";
}

export function App() {
  const screen = useAppState((s) => screenFor(s.workspace));
  return (
    <>
      {screen === "frame" ? <WorkspaceFrame /> : screen === "unlock" ? <UnlockScreen /> : <LandingScreen />}
      <CreateWorkspaceDialog />
      <UpdateDialog />
      <DropOverlay />
    </>
  );
}
