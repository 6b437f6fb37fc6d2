// The meeting's running time, as the meeting view and the overlay show it.
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const hh = Math.floor(s / 3600);
  const mm = String(Math.floor(s / 60) % 60).padStart(2, "0");
  const ss = String(s % 60).padStart(2, "0");
  return hh ? `${hh}:${mm}:${ss}` : `${mm}:${ss}`;
}

export function elapsed(startTime: number | null, now = Date.now()): number {
  return startTime ? now / 1000 - startTime : 0;
}

type Shown = Pick<Document, "hidden" | "addEventListener" | "removeEventListener">;
type Timeouts = Pick<Window, "setTimeout" | "clearTimeout">;
const PAST_TURN_MS = 10;  // wakes just after the second has turned, never just before

// Calls `tick` just after each turn of the wall clock's second while the page is shown, and at
// once as it is shown again: a clock counted in whole seconds from a whole-second start changes
// its text only then, and no one sees a hidden one. Returns the stop.
export function onEachSecond(tick: () => void, doc: Shown = document, timers: Timeouts = window, now = () => Date.now()) {
  let t: number | undefined;
  const arm = () => {
    if (t !== undefined) timers.clearTimeout(t);
    t = doc.hidden ? undefined : timers.setTimeout(() => { t = undefined; tick(); arm(); }, 1000 - (now() % 1000) + PAST_TURN_MS);
  };
  const changed = () => {
    if (!doc.hidden) tick();
    arm();
  };
  arm();
  doc.addEventListener("visibilitychange", changed);
  return () => {
    doc.removeEventListener("visibilitychange", changed);
    if (t !== undefined) timers.clearTimeout(t);
  };
}
