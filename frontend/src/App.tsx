import { WorkspaceFrame } from "./frame/WorkspaceFrame";
import { CreateWorkspaceDialog } from "./screens/CreateWorkspaceDialog";
import { DropOverlay } from "./screens/DropOverlay";
import { LandingScreen } from "./screens/Landing";
import { UnlockScreen } from "./screens/UnlockScreen";
import { screenFor } from "./screenFor";
import { useAppState } from "./state/store";
import { UpdateDialog } from "./update/UpdateDialog";
import { DialogNotice } from "./ui/NoticeBar";

export function App() {
  const screen = useAppState((s) => screenFor(s.workspace));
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
