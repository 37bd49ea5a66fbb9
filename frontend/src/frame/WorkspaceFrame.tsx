import { t } from "../i18n/i18n";
import { ProjectDashboard } from "../project/ProjectDashboard";
import { LandingCard } from "../screens/Landing";
import { useAppState } from "../state/store";
import { NoticeBar } from "../ui/NoticeBar";
import { Header } from "./Header";
import { Sidebar } from "./Sidebar";

/**
 * The content area: the open project's dashboard, drawn anew for each project so that nothing
 * asked in one (a confirmation, an open tool) carries over to the next; a quiet placeholder while
 * the selected project's detail loads, never the previous project's rows; else the landing card.
 */
function FrameContent() {
  const projectId = useAppState((s) => s.detail?.project.id ?? null);
  const loading = useAppState((s) => s.detailLoading);
  if (projectId !== null) return <ProjectDashboard key={projectId} />;
  if (loading) {
    return (
      <div class="frame-loading muted" role="status">
        {t("frame.loading")}
      </div>
    );
  }
  return (
    <div class="frame-landing">
      <LandingCard />
    </div>
  );
}

export function WorkspaceFrame() {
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
            <FrameContent />
          </main>
        </div>
      </div>
    </div>
  );
}
