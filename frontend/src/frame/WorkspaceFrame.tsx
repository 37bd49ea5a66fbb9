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
        {/* The notice has its own room under the header: it never moves or covers the content. */}
        <div class="frame-notice">
          <NoticeBar />
        </div>
        <div class="frame-scroll">
          <main class="frame-content">
            {hasDetail ? <ProjectDashboard /> : <div class="frame-landing"><LandingCard /></div>}
          </main>
        </div>
      </div>
    </div>
  );
}
