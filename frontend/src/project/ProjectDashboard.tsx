// The open project's dashboard: env-file tree, issues, key table and file tools.
import { useAppState } from "../state/store";

export function ProjectDashboard() {
  const detail = useAppState((s) => s.detail);
  if (!detail) return null;
  return <div class="mv-dashboard" />;
}
