// A comparison table: keys against env files, masked cells and statuses in their tones.
import type { ComparisonTable } from "../types";
import { toneClass } from "./statusTone";
import { t } from "../i18n/i18n";

/**
 * A column's path cut in the middle: the folders give way from their start, so the nearest
 * folder and the whole file name stay, and apps/web/.env.local and apps/api/.env.local still read
 * apart in a narrow column ("…web/.env.local"). The full path is the header's tooltip.
 */
function PathHead({ path }: { path: string }) {
  const cut = path.lastIndexOf("/") + 1;
  return (
    <span class="pd-path-head">
      {cut > 0 ? (
        <span class="pd-path-dir" dir="rtl">
          <span dir="ltr">{path.slice(0, cut)}</span>
        </span>
      ) : null}
      <span class="pd-path-name">{path.slice(cut)}</span>
    </span>
  );
}

export function ComparisonView({ table }: { table: ComparisonTable }) {
  return (
    <div class="pd-compare-frame">
      <table class="pd-compare">
        <colgroup>
          <col style={{ width: "12rem" }} />
          {table.env_files.map((column, index) => (
            <col key={`${column.id}:${index}`} />
          ))}
          <col style={{ width: "6rem" }} />
        </colgroup>
        <thead>
          <tr>
            <th>{t("project.table.key")}</th>
            {table.env_files.map((column, index) => (
              <th key={`${column.id}:${index}`} class="pd-compare-file" data-tip={column.relative_path}>
                <PathHead path={column.relative_path} />
              </th>
            ))}
            <th>{t("project.table.status")}</th>
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row) => (
            <tr key={row.key_name}>
              <td class="mono pd-compare-key ellipsis" data-tip={row.key_name} data-tip-cut>
                {row.key_name}
              </td>
              {row.cells.map((cell, index) => (
                <td key={`${cell.env_file_id}:${index}`}>
                  <span class={`${toneClass(cell.status)} mono`}>{cell.masked_value}</span>
                </td>
              ))}
              <td>
                <span class={`${toneClass(row.status)} mono`}>{row.status}</span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
