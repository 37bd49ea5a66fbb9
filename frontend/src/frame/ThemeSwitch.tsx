import { t } from "../i18n/i18n";
import { useTheme, type ThemeSetting } from "../theme/theme";
import { MonitorIcon, MoonIcon, SunIcon } from "../ui/icons";

const CHOICES: Array<{ setting: ThemeSetting; label: string; Icon: typeof SunIcon }> = [
  { setting: "system", label: "theme.system", Icon: MonitorIcon },
  { setting: "light", label: "theme.light", Icon: SunIcon },
  { setting: "dark", label: "theme.dark", Icon: MoonIcon },
];

export function ThemeSwitch() {
  const { theme, setTheme } = useTheme();
  return (
    <div class="theme-switch" role="group" aria-label={t("a11y.theme.group")}>
      {CHOICES.map(({ setting, label, Icon }) => (
        <button
          type="button"
          key={setting}
          class={theme === setting ? "theme-choice active" : "theme-choice"}
          data-tip={t(label)}
          aria-label={t(label)}
          aria-pressed={theme === setting}
          onClick={() => setTheme(setting)}
        >
          <Icon size={14} />
        </button>
      ))}
    </div>
  );
}
