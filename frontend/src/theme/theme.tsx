// The theme setting ("system", "light", "dark"), kept in local storage, and its resolved form.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";

export type ThemeSetting = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export const THEME_STORAGE_KEY = "mirovan.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function parseThemeSetting(value: string | null | undefined): ThemeSetting {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export function resolveTheme(setting: ThemeSetting, systemPrefersDark: boolean): ResolvedTheme {
  if (setting === "system") return systemPrefersDark ? "dark" : "light";
  return setting;
}

/** Applies the stored setting before the first render, so the page never flashes the other theme. */
export function applyStoredTheme(): void {
  if (typeof document !== "undefined") applyTheme(resolveTheme(readSetting(), systemDark()));
}

function readSetting(): ThemeSetting {
  try {
    return parseThemeSetting(globalThis.localStorage?.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system";
  }
}

function systemDark(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function applyTheme(resolved: ResolvedTheme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", resolved === "dark");
  root.style.colorScheme = resolved;
}

interface ThemeValue {
  theme: ThemeSetting;
  resolvedTheme: ResolvedTheme;
  setTheme: (setting: ThemeSetting) => void;
}

const ThemeContext = createContext<ThemeValue>({ theme: "system", resolvedTheme: "light", setTheme: () => {} });

export function ThemeProvider({ children }: { children: ComponentChildren }) {
  const [theme, setThemeState] = useState<ThemeSetting>(readSetting);
  const [prefersDark, setPrefersDark] = useState<boolean>(systemDark);
  const resolvedTheme = resolveTheme(theme, prefersDark);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => setPrefersDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  useEffect(() => applyTheme(resolvedTheme), [resolvedTheme]);

  const setTheme = (setting: ThemeSetting) => {
    try {
      globalThis.localStorage?.setItem(THEME_STORAGE_KEY, setting);
    } catch {
      // The setting still applies for this session.
    }
    setThemeState(setting);
  };

  return <ThemeContext.Provider value={{ theme, resolvedTheme, setTheme }}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  return useContext(ThemeContext);
}
