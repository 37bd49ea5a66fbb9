import { ProjectDashboard } from "../project/ProjectDashboard";
import { LandingCard } from "../screens/Landing";
import { useAppState } from "../state/store";
import { NoticeBar } from "../ui/NoticeBar";
import { Header } from "./Header";
import { Sidebar } from "./Sidebar";

export function WorkspaceFrame() {
  const hasDetail = useAppState((s) => s.detail !== null);
  return (
    <div class="frame">
      <Sidebar />
      <div class="frame-main">
        <Header />
        {/* The notice lies over the top of the content: it never moves what is under the pointer. */}
        <div class="frame-notice">
          <NoticeBar />
        </div>
        <main class="frame-content">
          {hasDetail ? <ProjectDashboard /> : <div class="frame-landing"><LandingCard /></div>}
        </main>
      </div>
    </div>
  );
}
