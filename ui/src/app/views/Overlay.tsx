// The overlay window's page: the core's meeting record (read once, then as the main page relays
// each change event), what the main page's capture is doing and the insights relayed by the main
// page, and Pause/Resume and Stop asked of the main page, which owns the capture.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge";
import type { OverlayCommand, OverlayMove } from "../core";
import { RELAY } from "../meeting";
import type { Insight, MeetingPhase, MeetingStatus, TranscriptionNews } from "../meetingTypes";
import { MeetingClock } from "../ui";
import { explainFailure } from "../failure";

const ANSWER_MS = 2000;
const NO_ANSWER = "The main window does not answer: this meeting may not be recording.";
const RELOADING = "The main window is loading again: nothing is recorded until it is back.";
const noAnswerTo = (action: "pause" | "resume" | "stop") =>
  `The main window did not answer: the meeting was not ${{ pause: "paused", resume: "resumed", stop: "stopped" }[action]}.`;

// What the overlay says of a meeting the core records while the main page's capture does not
// record it; null while it does, or before the main page has said anything.
function captureLine(phase: MeetingPhase | null, silence: string | null): string | null {
  if (silence) return silence;
  if (phase === null || phase === "recording" || phase === "paused") return null;
  if (phase === "unheard") return "Not recording: the meeting goes on without sound. Stop it, then start again.";
  if (phase === "starting") return "Starting…";
  if (phase === "stopping") return "Stopping…";
  return "Not recording: the main window has no capture for this meeting. Stop it, then start again.";
}

export function OverlayView() {
  const [status, setStatus] = useState<MeetingStatus | null>(null);
  const [phase, setPhase] = useState<MeetingPhase | null>(null);
  const [silence, setSilence] = useState<string | null>(null);  // the main page did not answer
  const [insights, setInsights] = useState<Insight[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const [news, setNews] = useState<TranscriptionNews | null>(null);
  const relay = useRef<BroadcastChannel | null>(null);
  const waiting = useRef(new Map<number, number>());
  const next = useRef(1);
  // Waits for the main page's answer to message `id`; without one, the main page is taken for
  // silent, and `unanswered` (what did not happen) is said.
  const expect = (id: number, unanswered: string | null) => {
    waiting.current.set(id, window.setTimeout(() => {
      waiting.current.delete(id);
      setSilence(NO_ANSWER);
      if (unanswered) setNote(unanswered);
    }, ANSWER_MS));
  };
  useEffect(() => {
    void invoke("get_meeting_status").then((st) => setStatus((now) => now ?? st), (e) => setNote(errorText(e)));
    const ch = new BroadcastChannel(RELAY);
    relay.current = ch;
    ch.onmessage = (e: MessageEvent) => {
      const m = e.data as {
        type?: string; insights?: Insight[]; id?: number; error?: string | null; news?: TranscriptionNews;
        phase?: MeetingPhase; status?: MeetingStatus | null;
      };
      if (m?.type === "insights" && Array.isArray(m.insights)) setInsights(m.insights);
      if (m?.type === "transcription" && m.news) setNews(m.news);
      if (m?.type === "meeting" && typeof m.phase === "string") {
        setPhase(m.phase);
        const st = m.status;
        if (st) setStatus(st);
        setSilence(null);
        setNote((n) => (n?.startsWith("The main window did not answer") ? null : n));
        const hello = waiting.current.get(0);
        if (hello !== undefined) { window.clearTimeout(hello); waiting.current.delete(0); }
      }
      if (m?.type === "answer" && typeof m.id === "number" && waiting.current.has(m.id)) {
        window.clearTimeout(waiting.current.get(m.id));
        waiting.current.delete(m.id);
        setNote(m.error ?? null);
        setSilence(null);
      }
      if (m?.type === "leaving") {
        setPhase(null);
        setSilence(RELOADING);
      }
    };
    expect(0, null);
    ch.postMessage({ type: "hello" });
    return () => ch.close();
  }, []);
  const rec = status?.is_recording ?? false;
  const capturing = rec && !silence && (phase === "recording" || phase === "paused");
  const paused = capturing && (status?.is_paused ?? false);
  const ask = (action: "pause" | "stop") => {
    const id = next.current++;
    expect(id, noAnswerTo(action === "pause" && status?.is_paused ? "resume" : action));
    relay.current?.postMessage({ type: "ask", action, id });
  };
  const run = (name: OverlayCommand) => void invoke(name).catch((e) => setNote(errorText(e)));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); run("meeting_hide_overlay"); return; }
    const d = ({ ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" } as Record<string, OverlayMove>)[e.key];
    if (d) { e.preventDefault(); run(`meeting_move_overlay_${d}`); }
  };
  useEffect(() => {
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const latest = insights[0];
  const line = rec ? captureLine(phase, silence) : null;
  return (
    <div class="cv-overlay" data-lk-theme="default">
      <div class="cv-overlay-bar">
        <span class={`cv-rec-dot${capturing ? (paused ? " cv-paused" : "") : " cv-off"}`} role="img"
          aria-label={capturing ? (paused ? "Paused" : "Recording") : "Not recording"} />
        <MeetingClock start={status?.start_time ?? null} running={capturing} still={rec ? null : status?.duration ?? 0}
          label={capturing ? "Recording time" : "Meeting length"} />
        <span class="lk-button-group">
          <button type="button" class="lk-button" disabled={!rec} onClick={() => ask("pause")}>{status?.is_paused ? "Resume" : "Pause"}</button>
          <button type="button" class="lk-button lk-disconnect-button" disabled={!rec} onClick={() => ask("stop")}>Stop</button>
          <button type="button" class="lk-button" onClick={() => run("meeting_hide_overlay")}>Hide</button>
        </span>
      </div>
      <div class="cv-overlay-insight" aria-label="Latest insight" aria-live="polite">{latest ? latest.text : "No insights yet."}</div>
      <div class="cv-overlay-moves">
        {(["up", "down", "left", "right"] as const).map((d) => (
          <button type="button" class="lk-button" aria-label={`Move ${d}`} onClick={() => run(`meeting_move_overlay_${d}`)}>
            {{ up: "↑", down: "↓", left: "←", right: "→" }[d]}
          </button>
        ))}
      </div>
      {line && <p class="cv-overlay-note" role="status">{line}</p>}
      {news && news.failed > 0 && (
        <p class="cv-overlay-note" role="alert">
          {`Not transcribed, ${news.failed} of ${news.total} chunks: ${news.reason ?? "no reason was given."}`}
        </p>
      )}
      {note && <p class="cv-overlay-note" role="alert">{explainFailure(note, { signedIn: true, key: true }).sentence}</p>}
    </div>
  );
}
