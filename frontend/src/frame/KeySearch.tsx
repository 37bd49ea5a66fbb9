// The header's key search: a combobox whose list of results groups them by project and path. The
// focus stays in the text box; the arrow keys move the active result, Enter chooses it.
import { useEffect, useId, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../i18n/i18n";
import { toneClass } from "../project/statusTone";
import { focusSearchResult, globalSearch } from "../state/actions";
import { useAppState } from "../state/store";
import type { KeySearchResult } from "../types";
import { SearchIcon } from "../ui/icons";
import { createSearchScheduler, groupSearchResults, MIN_SEARCH_LENGTH, nextActiveOption } from "./searchGroups";

export function KeySearch() {
  const results = useAppState((s) => s.globalSearchResults);
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const scheduler = useMemo(() => createSearchScheduler((query) => void globalSearch(query)), []);
  useEffect(() => () => scheduler.cancel(), [scheduler]);
  const id = useId();
  const listRef = useRef<HTMLDivElement>(null);

  const groups = useMemo(() => groupSearchResults(results), [results]);
  // The options in the order they are shown, which is the order the arrow keys walk.
  const shown = useMemo(() => groups.flatMap((group) => group.results), [groups]);
  const showPanel = open && text.trim().length >= MIN_SEARCH_LENGTH;
  useEffect(() => setActive(-1), [results]);
  useEffect(() => {
    if (active >= 0) listRef.current?.querySelector(`#${CSS.escape(`${id}-option-${active}`)}`)?.scrollIntoView({ block: "nearest" });
  }, [active]);

  const onInput = (value: string) => {
    setText(value);
    setOpen(scheduler.change(value));
  };

  const choose = (result: KeySearchResult) => {
    setOpen(false);
    // Emptying the text is a change like any other: the results empty at once.
    onInput("");
    void focusSearchResult(result);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!showPanel) return;
    if (event.key === "Enter") {
      if (active >= 0 && shown[active]) {
        event.preventDefault();
        choose(shown[active]);
      }
      return;
    }
    const next = nextActiveOption(event.key, active, shown.length);
    if (next === null) return;
    event.preventDefault();
    setActive(next);
  };

  const listId = `${id}-list`;
  let index = -1;
  return (
    <div class="key-search">
      <div class="key-search-box">
        <SearchIcon size={15} class="key-search-icon" />
        <input
          class="input key-search-input"
          type="text"
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={showPanel ? "true" : "false"}
          aria-controls={listId}
          aria-activedescendant={showPanel && active >= 0 ? `${id}-option-${active}` : undefined}
          placeholder={t("header.searchPlaceholder")}
          aria-label={t("header.searchPlaceholder")}
          autocomplete="off"
          spellcheck={false}
          value={text}
          onKeyDown={onKeyDown}
          onFocus={() => setOpen(true)}
          onInput={(event) => onInput((event.target as HTMLInputElement).value)}
        />
      </div>
      <div class="key-search-panel" hidden={!showPanel}>
        {groups.length === 0 ? <p class="muted small key-search-empty">{t("header.noMatches")}</p> : null}
        <div id={listId} role="listbox" aria-label={t("a11y.search.results")} ref={listRef} hidden={groups.length === 0}>
          {groups.map((group, g) => (
            <div class="key-search-group" key={group.label} role="group" aria-labelledby={`${id}-group-${g}`}>
              <div id={`${id}-group-${g}`} class="key-search-group-label ellipsis" role="presentation">{group.label}</div>
              {group.results.map((result) => {
                index += 1;
                const at = index;
                return (
                  <div
                    id={`${id}-option-${at}`}
                    class="key-search-result"
                    role="option"
                    aria-selected={at === active ? "true" : "false"}
                    key={`${result.env_file_id}:${result.key_name}:${result.line_number}`}
                    // The focus stays in the text box.
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(result)}
                  >
                    <span class="key-search-result-text">
                      <span class="mono strong ellipsis">{result.key_name}</span>
                      <span class="mono small muted ellipsis">{`${result.relative_path}:${result.line_number}`}</span>
                    </span>
                    <span class={toneClass(result.status)}>{result.status}</span>
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      </div>
      <div class="sr-only" role="status" aria-live="polite">
        {showPanel ? (shown.length === 0 ? t("header.noMatches") : t("a11y.search.count", { count: shown.length })) : ""}
      </div>
    </div>
  );
}
