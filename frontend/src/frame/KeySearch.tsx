import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { toneClass } from "../project/statusTone";
import { focusSearchResult, globalSearch } from "../state/actions";
import { useAppState } from "../state/store";
import type { KeySearchResult } from "../types";
import { SearchIcon } from "../ui/icons";
import { createSearchScheduler, groupSearchResults, MIN_SEARCH_LENGTH } from "./searchGroups";

export function KeySearch() {
  const results = useAppState((s) => s.globalSearchResults);
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const scheduler = useMemo(() => createSearchScheduler((query) => void globalSearch(query)), []);
  useEffect(() => () => scheduler.cancel(), [scheduler]);

  const panelRef = useRef<HTMLDivElement>(null);

  // Arrow keys walk from the box through the results and back.
  const moveFocus = (step: 1 | -1) => {
    const buttons = Array.from(panelRef.current?.querySelectorAll<HTMLButtonElement>(".key-search-result") ?? []);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = at === -1 ? (step === 1 ? 0 : buttons.length - 1) : at + step;
    if (next < 0) inputRef.current?.focus();
    else buttons[Math.min(next, buttons.length - 1)].focus();
  };
  const inputRef = useRef<HTMLInputElement>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      moveFocus(event.key === "ArrowDown" ? 1 : -1);
    }
  };

  const groups = useMemo(() => groupSearchResults(results), [results]);
  const showPanel = open && text.trim().length >= MIN_SEARCH_LENGTH;

  const onInput = (value: string) => {
    setText(value);
    setOpen(scheduler.change(value));
  };

  const choose = (result: KeySearchResult) => {
    setOpen(false);
    setText("");
    scheduler.cancel();
    void focusSearchResult(result);
  };

  return (
    <div class="key-search">
      <div class="key-search-box">
        <SearchIcon size={15} class="key-search-icon" />
        <input
          ref={inputRef}
          onKeyDown={onKeyDown}
          class="input key-search-input"
          type="search"
          placeholder={t("header.searchPlaceholder")}
          aria-label={t("header.searchPlaceholder")}
          value={text}
          onFocus={() => setOpen(true)}
          onInput={(event) => onInput((event.target as HTMLInputElement).value)}
        />
      </div>
      {showPanel ? (
        <div class="key-search-panel" role="listbox" ref={panelRef} onKeyDown={onKeyDown}>
          {groups.length === 0 ? <p class="muted small key-search-empty">{t("header.noMatches")}</p> : null}
          {groups.map((group) => (
            <div class="key-search-group" key={group.label}>
              <div class="key-search-group-label ellipsis">{group.label}</div>
              {group.results.map((result) => (
                <button
                  type="button"
                  class="key-search-result"
                  role="option"
                  key={`${result.env_file_id}:${result.key_name}:${result.line_number}`}
                  onClick={() => choose(result)}
                >
                  <span class="key-search-result-text">
                    <span class="mono strong ellipsis">{result.key_name}</span>
                    <span class="mono small muted ellipsis">{`${result.relative_path}:${result.line_number}`}</span>
                  </span>
                  <span class={toneClass(result.status)}>{result.status}</span>
                </button>
              ))}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
