import { useAppState } from "./state/store";

export function App() {
  const workspace = useAppState((s) => s.workspace);
  return <div>{workspace.unlocked ? "Workspace" : "Mirovan"}</div>;
}
