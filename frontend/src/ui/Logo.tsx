import { useTheme } from "../theme/theme";

/** The application's mark in the variant of the theme in force. */
export function Logo({ size }: { size: number }) {
  const { resolvedTheme } = useTheme();
  const dark = resolvedTheme === "dark";
  return (
    <img
      class="logo"
      src={dark ? "/mirovan-icon-dark.png" : "/mirovan-icon-light.png"}
      alt={dark ? "" : "Mirovan"}
      width={size}
      height={size}
      style={{ width: `${size}px`, height: `${size}px` }}
    />
  );
}
