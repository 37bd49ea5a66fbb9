import { Component, type ComponentChildren } from "preact";
import { t } from "./i18n/i18n";
import { reportRenderError } from "./monitoring/monitoring";

interface Props {
  children: ComponentChildren;
}

/** Replaces the whole page after a rendering failure; it stays until the application restarts. */
export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    reportRenderError(error);
    this.setState({ failed: true });
  }

  render() {
    if (this.state.failed) {
      return (
        <main class="error-page">
          <div role="alert">
            <h1>{t("errorPage.heading")}</h1>
            <p class="muted">{t("errorPage.body")}</p>
          </div>
        </main>
      );
    }
    return this.props.children;
  }
}
