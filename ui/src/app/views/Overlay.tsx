// The overlay window's page: the recording state polled from the core, the insights relayed by
// the main page, and Pause/Resume and Stop asked of the main page, which owns the capture.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge";
import { RELAY } from "../meeting";
import type { Insight, MeetingStatus, TranscriptionNews } from "../meetingTypes";
import { clock, elapsed } from "../clock";
import { usePoll } from "../ui";
import { explainFailure } from "../failure";

const ANSWER_MS = 2000;

export function OverlayView() {
  const [status, setStatus] = useState<MeetingStatus | null>(null);
  const [insights, setInsights] = useState<Insight[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const [news, setNews] = useState<TranscriptionNews | null>(null);
  const relay = useRef<BroadcastChannel | null>(null);
  const waiting = useRef(new Map<number, number>());
  const next = useRef(1);
  const poll = () => void invoke<MeetingStatus>("get_meeting_status").then(setStatus, (e) => setNote(errorText(e)));
  usePoll(true, 1000, poll);
  useEffect(() => {
    poll();
    const ch = new BroadcastChannel(RELAY);
    relay.current = ch;
    ch.onmessage = (e: MessageEvent) => {
      const m = e.data as { type?: string; insights?: Insight[]; id?: number; error?: string | null; news?: TranscriptionNews };
      if (m?.type === "insights" && Array.isArray(m.insights)) setInsights(m.insights);
      if (m?.type === "transcription" && m.news) setNews(m.news);
      if (m?.type === "answer" && typeof m.id === "number" && waiting.current.has(m.id)) {
        window.clearTimeout(waiting.current.get(m.id));
        waiting.current.delete(m.id);
        setNote(m.error ?? null);
        poll();
      }
    };
    ch.postMessage({ type: "hello" });
    return () => ch.close();
  }, []);
  const ask = (action: "pause" | "stop") => {
    const id = next.current++;
    waiting.current.set(id, window.setTimeout(() => {
      waiting.current.delete(id);
      setNote("The main window did not answer.");
    }, ANSWER_MS));
    relay.current?.postMessage({ type: "ask", action, id });
  };
  const run = (name: string) => void invoke(name).catch((e) => setNote(errorText(e)));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); run("meeting_hide_overlay"); return; }
    const d = ({ ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" } as Record<string, string>)[e.key];
    if (d) { e.preventDefault(); run(`meeting_move_overlay_${d}`); }
  };
  useEffect(() => {
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const rec = status?.is_recording ?? false;
  const paused = status?.is_paused ?? false;
  const latest = insights[0];
  return (
    <div class="cv-overlay" data-lk-theme="default">
      <div class="cv-overlay-bar">
        <span class={`cv-rec-dot${rec ? (paused ? " cv-paused" : "") : " cv-off"}`} role="img"
          aria-label={rec ? (paused ? "Paused" : "Recording") : "Not recording"} />
        <span class="cv-meeting-clock" role="timer" aria-label={rec ? "Recording time" : "Meeting length"}>
          {clock(rec ? elapsed(status?.start_time ?? null) : status?.duration ?? 0)}
        </span>
        <span class="lk-button-group">
          <button type="button" class="lk-button" disabled={!rec} onClick={() => ask("pause")}>{paused ? "Resume" : "Pause"}</button>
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
      {news && news.failed > 0 && (
        <p class="cv-overlay-note" role="alert">
          {`Not transcribed, ${news.failed} of ${news.total} chunks: ${news.reason ?? "no reason was given."}`}
        </p>
      )}
      {note && <p class="cv-overlay-note" role="alert">{explainFailure(note, { signedIn: true, key: true }).sentence}</p>}
    </div>
  );
}
