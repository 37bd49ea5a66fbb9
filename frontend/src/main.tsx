import { render } from "preact";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import { detectLanguage } from "./i18n/i18n";
import { initMonitoring, RELEASE } from "./monitoring/monitoring";
import { start } from "./state/actions";
import { applyStoredTheme, ThemeProvider } from "./theme/theme";
import { installTooltips } from "./ui/tooltip";
import { autoCheckForUpdate } from "./update/updateController";
import "./styles.css";
import "./screens/screens.css";
import "./frame/frame.css";

// Declared as soon as the script loads, so every report carries it.
(globalThis as Record<string, unknown>).SENTRY_RELEASE = { id: RELEASE };

initMonitoring();
detectLanguage();
applyStoredTheme();
installTooltips();

const root = document.getElementById("root");
if (root) {
  render(
    <ErrorBoundary>
      <ThemeProvider>
        <App />
      </ThemeProvider>
    </ErrorBoundary>,
    root,
  );
}
void start();
void autoCheckForUpdate();
