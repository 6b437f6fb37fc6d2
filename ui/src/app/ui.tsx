// Small building blocks shared by the views. Every text goes in as a text node.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { transcriptionAccess } from "./auth";
import { errorText, isMissing } from "./bridge";
import { explainFailure, type Access } from "./failure";
import { clock, elapsed, onEachSecond } from "./clock";

// A failure in words, with what to do next; the core's own text one click away. `lead` names
// what failed when the alert alone would not say it; `access`, what the failed call presented to
// the transcription service when that is not what authToken() gives.
export function ErrorNote({ text, lead, access }: { text: string | null | undefined; lead?: string; access?: Access }) {
  if (!text) return null;
  const f = explainFailure(text, access ?? transcriptionAccess());
  const sentence = lead ? `${lead} ${f.sentence}` : f.sentence;
  if (!f.next && !f.detailed) return <div class="error-message" role="alert">{sentence}</div>;
  return (
    <div class="error-message" role="alert">
      <p class="cv-failure">{sentence}</p>
      {f.next && (
        <p class="cv-next">
          {f.next.text}
          {f.next.to && <> <RouteLink to={f.next.to}>{f.next.label ?? f.next.to}</RouteLink></>}
        </p>
      )}
      {f.detailed && (
        <details class="cv-details">
          <summary>Full error text</summary>
          <pre>{text}</pre>
        </details>
      )}
    </div>
  );
}

export function Note({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return <div class="success-message" role="status">{text}</div>;
}

// Said before a start whose result needs sign-in, so that nobody finds out from a failure.
export function SignInNeeded({ text }: { text: string }) {
  return (
    <p class="cv-hint" role="note">
      {`${text} `}
      <RouteLink to="/signin">Sign in under Account</RouteLink>
    </p>
  );
}

export function Section({ title, children }: { title: string; children: ComponentChildren }) {
  const id = `s-${title.toLowerCase().replace(/[^a-z0-9]+/g, "-")}`;
  return (
    <section class="cv-section" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

export function Unavailable({ what }: { what: string }) {
  return <p class="cv-unavailable" role="note">{`${what}: not available in this build.`}</p>;
}

export function Switch(props: { label: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  const on = props.checked ? " toggled" : "";
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      disabled={props.disabled}
      class={`toggle-container${on}`}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class={`toggle-switch${on}`} aria-hidden="true" />
    </button>
  );
}

export function Progress({ label, value, max = 100 }: { label: string; value: number; max?: number }) {
  const v = Math.max(0, Math.min(max, value));
  return (
    <div class="cv-progress" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={max} aria-valuenow={Math.round(v)}>
      <div class="cv-progress-fill" style={{ width: `${(v / max) * 100}%` }} />
    </div>
  );
}

export function Spinner({ caption }: { caption: string }) {
  return (
    <span class="cv-spinner-row">
      <span class="loader cv-small-loader" aria-hidden="true" />
      <span>{caption}</span>
    </span>
  );
}

// Runs one long task at a time: `busy` disables its button, a rejection becomes the
// error text, and a command this build lacks sets `missing`.
export function useTask() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [missing, setMissing] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (e) {
      if (!alive.current) return undefined;
      if (isMissing(e)) setMissing(true);
      setError(errorText(e));
      return undefined;
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);
  return { busy, error, missing, run, setError };
}

// A store's value, kept current while the component lives; a change made before the effect ran
// is not lost.
export function useWatched<T>(get: () => T, watch: (w: (v: T) => void) => () => unknown): T {
  const [v, setV] = useState(get());
  useEffect(() => {
    setV(get());
    const off = watch(setV);
    return () => { off(); };
  }, []);
  return v;
}

type Shown = Pick<Document, "hidden" | "addEventListener" | "removeEventListener">;
type Timers = Pick<Window, "setInterval" | "clearInterval">;

// Runs `probe` every `ms` while the page is shown, and once as it is shown again: what a poll
// fetches only feeds the view, and a hidden window would wake the page and the core for nothing.
// Returns the stop.
export function pollWhileShown(ms: number, probe: () => void, doc: Shown = document, timers: Timers = window) {
  let t: number | undefined;
  const arm = () => {
    if (doc.hidden) {
      if (t !== undefined) timers.clearInterval(t);
      t = undefined;
    } else if (t === undefined) {
      t = timers.setInterval(probe, ms);
    }
  };
  const changed = () => {
    if (!doc.hidden && t === undefined) probe();
    arm();
  };
  arm();
  doc.addEventListener("visibilitychange", changed);
  return () => {
    doc.removeEventListener("visibilitychange", changed);
    if (t !== undefined) timers.clearInterval(t);
  };
}

// Polls `probe` every `ms` while `active` and the page is shown.
export function usePoll(active: boolean, ms: number, probe: () => void) {
  const saved = useRef(probe);
  saved.current = probe;
  useEffect(() => {
    if (!active) return undefined;
    return pollWhileShown(ms, () => saved.current());
  }, [active, ms]);
}

// A meeting's clock: counted from `start` (Unix seconds) while `running`, redrawn as its second
// turns and by itself only; otherwise `still` seconds, or, when `still` is null, the time it last
// showed (a count that stopped without an end of its own).
export function MeetingClock(props: { start: number | null; running: boolean; still: number | null; label: string }) {
  const [, redraw] = useState(0);
  const last = useRef(0);
  useEffect(() => (props.running ? onEachSecond(() => redraw((n) => n + 1)) : undefined), [props.running]);
  const seconds = props.running && props.start !== null ? elapsed(props.start) : props.still ?? last.current;
  last.current = seconds;
  return <span class="cv-meeting-clock" role="timer" aria-label={props.label}>{clock(seconds)}</span>;
}

// Subscribes to core events for the life of a component.
export function useEvents(subscribe: () => Promise<(() => void)[]>) {
  useEffect(() => {
    let gone = false;
    let offs: (() => void)[] = [];
    void subscribe().then((o) => {
      if (gone) o.forEach((f) => f());
      else offs = o;
    });
    return () => {
      gone = true;
      offs.forEach((f) => f());
    };
  }, []);
}

// A link to a view of this page. The web view leaves real links out of the Tab order, so the
// link is an anchor without an address that Tab reaches and Enter follows.
export function RouteLink(props: { to: string; current?: boolean; children: ComponentChildren }) {
  const follow = () => { window.location.hash = `#${props.to}`; };
  return (
    <a role="link" tabIndex={0} class="cv-link" aria-current={props.current ? "page" : undefined}
      onClick={follow} onKeyDown={(e) => { if (e.key === "Enter") follow(); }}>
      {props.children}
    </a>
  );
}

const FOCUSABLE = "button, input, select, textarea, [tabindex]";

function takesFocus(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && el.getClientRects().length > 0;
}

// The nearest control that can take the focus: in the same row, then the same section. Never
// outside the section: Enter pressed again there would start something else.
function nearestControl(el: HTMLElement): HTMLElement | null {
  for (const scope of [el.closest(".cv-row, .lk-button-group"), el.closest("section, .cv-overlay")]) {
    if (!scope) continue;
    const all = [...scope.querySelectorAll(FOCUSABLE)];
    const at = all.indexOf(el);
    const found = all.slice(at + 1).find(takesFocus) ?? all.slice(0, Math.max(at, 0)).reverse().find(takesFocus);
    if (found) return found;
  }
  return null;
}

// Where the focus waits while every control of its section is busy: the section itself.
function parkingOf(el: HTMLElement): HTMLElement {
  const scope = el.closest<HTMLElement>("section, .cv-overlay") ?? document.body;
  if (scope !== document.body && !scope.hasAttribute("tabindex")) scope.tabIndex = -1;
  return scope;
}

// A focused button that disables itself (Start while its work runs) would drop the focus to the
// page body, and the keyboard would start again from the top. The focus goes to the nearest
// control of its section instead (or the section itself while all of them are busy), and back to
// the button, or the nearest control, once one is enabled while the focus still sits where it
// was put: Start recording, then Stop recording.
export function keepFocusOnDisable() {
  let last: HTMLElement | null = null;
  let moved: { from: HTMLElement; to: HTMLElement } | null = null;
  document.addEventListener("focusin", (e) => { last = e.target instanceof HTMLElement ? e.target : null; });
  new MutationObserver(() => {
    const active = document.activeElement;
    const dropped = !active || active === document.body;
    if (last && (last as HTMLButtonElement).disabled && (dropped || active === last)) {
      const from = last;
      const to = nearestControl(from) ?? parkingOf(from);
      to.focus({ preventScroll: true });
      moved = { from, to };
      return;
    }
    if (!moved || document.activeElement !== moved.to) return;
    const parked = !takesFocus(moved.to);
    if (takesFocus(moved.from)) {
      moved.from.focus({ preventScroll: true });
      moved = null;
    } else if (parked) {
      const next = nearestControl(moved.from);
      if (next) {
        next.focus({ preventScroll: true });
        moved = { from: moved.from, to: next };
      }
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
}

// The sticky navigation bar covers the top of the page: a control focused under it (Shift+Tab
// upwards) is scrolled down into sight, and one the engine leaves cut at the window's bottom edge
// is scrolled up into it. The style's scroll padding does the first where the engine honours it.
export function keepFocusInSight() {
  document.addEventListener("focusin", (e) => {
    const el = e.target;
    const bar = document.querySelector(".cv-nav");
    if (!(el instanceof HTMLElement) || !bar || bar.contains(el)) return;
    const r = el.getBoundingClientRect();
    const under = bar.getBoundingClientRect().bottom - r.top;
    const below = r.bottom - window.innerHeight;
    if (under > 0) window.scrollBy({ top: -(under + 8), behavior: "instant" });
    else if (below > 0) window.scrollBy({ top: below + 8, behavior: "instant" });
  });
}
