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
