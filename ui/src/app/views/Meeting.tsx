import { useEffect, useRef, useState } from "preact/hooks";
import { authState, transcriptionKey, watchAuth, watchTranscriptionKey } from "../auth";
import { errorText, invoke, invokeChecked, isMissing } from "../bridge";
import {
  chunkSeconds, createOverlay, joinTranscript, meeting, meetingStatus, missingChunks, overlayCommand, pauseMeeting,
  quickInsight, retryChunk, retryFailed, screenshotInsight, setChunkSeconds, startMeeting, stopMeeting, summarize,
  untranscribed, watchMeeting,
} from "../meeting";
import type { OverlayMove } from "../core";
import type { MeetingState } from "../meetingTypes";
import { MEETING_MODULE } from "../meetingAudio";
import { SummaryParts } from "../summary";
import { ErrorNote, MeetingClock, Note, Section, SignInNeeded, Spinner, Switch, Unavailable, useTask, useWatched } from "../ui";

interface DocumentModule {
  meetingDocument(title: string, segments: { text: string }[], summary?: MeetingState["summary"], note?: string | null): string;
}

function useMeeting() {
  const [s, setS] = useState(meeting());
  useEffect(() => { setS(meeting()); return watchMeeting(setS); }, []);
  return s;
}

// A moment in local time for a file name: 2026-03-15_14-30-05.
export function localStamp(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}_${p(d.getHours())}-${p(d.getMinutes())}-${p(d.getSeconds())}`;
}

function RecordingSection({ s }: { s: MeetingState }) {
  const [withOverlay, setWithOverlay] = useState(true);
  const [chunkLen, setChunkLen] = useState(chunkSeconds());
  const task = useTask();
  const pauseRef = useRef<HTMLButtonElement>(null);
  const startRef = useRef<HTMLButtonElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);
  const [asking, setAsking] = useState(false);
  const live = s.phase === "recording" || s.phase === "paused" || s.phase === "unheard";
  const waiting = untranscribed(s.chunks);
  const start = (drop: boolean) => {
    setAsking(false);
    void focusAfter(() => startMeeting(withOverlay, chunkSeconds(), drop), () => (meeting().phase === "recording" ? pauseRef.current : startRef.current));
  };
  // A button that disables itself hands the focus on, so the keyboard keeps its place.
  const focusAfter = (work: () => Promise<unknown>, next: () => HTMLButtonElement | null) => task.run(async () => {
    await work();
    window.setTimeout(() => next()?.focus(), 0);
  });
  const signedIn = useWatched(authState, watchAuth).kind === "signed-in";
  // The program's own key transcribes the chunks as well; unknown yet, nothing is said.
  const keyed = useWatched(transcriptionKey, watchTranscriptionKey) !== false;
  // The core's record times the meeting; it runs while sound is recorded, and once stopped it
  // keeps the meeting's length as the core counted it.
  const running = (s.phase === "recording" || s.phase === "paused") && !!s.core?.is_recording;
  const status = {
    idle: "Ready to record.", starting: "Starting…", recording: "Recording", paused: "Paused",
    unheard: "Not recording: the meeting goes on without sound. Stop it, then start again.",
    stopping: "Stopping…", stopped: "Recording stopped.",
  }[s.phase];
  return (
    <Section title="Recording">
      <div class="cv-row">
        <label class="cv-field">
          <span>Chunk length (seconds)</span>
          <input type="number" min={1} max={300} value={chunkLen} disabled={live}
            onInput={(e) => { const v = Number(e.currentTarget.value); setChunkLen(v); setChunkSeconds(v); }} />
        </label>
        <span class="cv-inline-switch">
          <Switch label="Open the overlay on Start" checked={withOverlay} disabled={live} onChange={setWithOverlay} />
          <span aria-hidden="true">Overlay on Start</span>
        </span>
      </div>
      <div class="cv-row">
        <button type="button" ref={startRef} class="lk-button cv-lk-primary" disabled={live || s.phase === "starting" || s.phase === "stopping"}
          onClick={() => {
            if (!waiting) { start(false); return; }
            setAsking(true);
            window.setTimeout(() => keepRef.current?.focus(), 0);
          }}>Start</button>
        <button type="button" ref={pauseRef} class="lk-button" disabled={!live || s.phase === "unheard"} onClick={() => void task.run(pauseMeeting)}>
          {s.phase === "paused" ? "Resume" : "Pause"}
        </button>
        <button type="button" class="lk-button lk-disconnect-button" disabled={!live} onClick={() => void focusAfter(stopMeeting, () => startRef.current)}>Stop</button>
        <MeetingClock start={s.core?.start_time ?? null} running={running} still={s.phase === "stopped" ? s.core?.duration ?? 0 : live ? null : 0}
          label={s.phase === "stopped" ? "Meeting length" : live && !running ? "Not recording" : "Recording time"} />
      </div>
      {asking && waiting > 0 && !live && (
        <div class="cv-ask" role="group" aria-label="Untranscribed chunks">
          <p>{waiting === 1
            ? "1 chunk of the last meeting has no text yet. A new meeting drops it and its audio."
            : `${waiting} chunks of the last meeting have no text yet. A new meeting drops them and their audio.`}</p>
          <div class="cv-row">
            <button type="button" class="lk-button" onClick={() => start(true)}>{waiting === 1 ? "Drop it and start" : "Drop them and start"}</button>
            <button type="button" ref={keepRef} class="lk-button" onClick={() => { setAsking(false); startRef.current?.focus(); }}>Keep them</button>
          </div>
        </div>
      )}
      {!signedIn && !keyed && <SignInNeeded text="Meeting chunks are transcribed only when you are signed in." />}
      <p class="cv-status" role="status" aria-live="polite">
        {live && <span class={`cv-rec-dot${s.phase === "paused" ? " cv-paused" : ""}`} aria-hidden="true" />}
        {status}
      </p>
      {s.notice && <p class="cv-hint" role="note">{s.notice}</p>}
      <ErrorNote text={s.error ?? task.error} />
    </Section>
  );
}

function TranscriptSection({ s }: { s: MeetingState }) {
  const transcript = joinTranscript(s.chunks);
  const failed = s.chunks.filter((c) => c.status === "failed").length;
  return (
    <Section title="Transcript">
      {failed > 1 && (
        <div class="cv-row">
          <button type="button" class="lk-button" onClick={() => void retryFailed()}>{`Retry all ${failed} failed chunks`}</button>
        </div>
      )}
      <ul class="cv-list" aria-label="Chunks">
        {s.chunks.map((c) => (
          <li key={c.n}>
            {c.status === "transcribing" && <Spinner caption={`Transcribing chunk ${c.n}…`} />}
            {c.status === "done" && <span class="cv-grow">{`Chunk ${c.n}: done`}</span>}
            {c.status === "failed" && (
              <>
                <div class="cv-grow"><ErrorNote lead={`Chunk ${c.n} failed.`} text={c.error ?? "No reason was given."} /></div>
                <button type="button" class="lk-button" aria-label={`Retry chunk ${c.n}`} onClick={() => void retryChunk(c.n)}>Retry</button>
              </>
            )}
          </li>
        ))}
      </ul>
      <div class="cv-result" aria-label="Meeting transcript" aria-live="polite">{transcript}</div>
    </Section>
  );
}

function InsightsSection({ s }: { s: MeetingState }) {
  const [typed, setTyped] = useState("");
  const task = useTask();
  return (
    <Section title="Insights">
      <div class="cv-row">
        <label class="cv-field cv-grow">
          <span>Insight context</span>
          <input type="text" value={typed} placeholder="latest transcript text" onInput={(e) => setTyped(e.currentTarget.value)} />
        </label>
        <button type="button" class="lk-button" disabled={task.busy} onClick={() => void task.run(() => quickInsight(typed))}>Quick insight</button>
        <button type="button" class="lk-button" disabled={task.busy} onClick={() => void task.run(screenshotInsight)}>Screenshot insight</button>
      </div>
      {task.busy && <Spinner caption="Asking…" />}
      <ErrorNote text={task.missing ? "Insights are not available in this build." : task.error} />
      <ul class="cv-list" aria-label="Meeting insights" aria-live="polite">
        {s.insights.map((i) => <li key={`${i.timestamp}-${i.text}`}><strong>{i.title}</strong><span class="cv-grow">{i.text}</span></li>)}
      </ul>
    </Section>
  );
}

export const overlayLine = (open: boolean, shown: boolean) =>
  !open ? "No overlay is open." : shown ? "The overlay is open." : "The overlay is hidden: Show overlay brings it back.";

function OverlaySection({ s }: { s: MeetingState }) {
  const task = useTask();
  const moves: [OverlayMove, string, string][] = [["up", "↑", "Up"], ["down", "↓", "Down"], ["left", "←", "Left"], ["right", "→", "Right"]];
  // Escape hides the overlay from its own window, which tells this page nothing: whether it is
  // shown is the core's record to say, as its last "meeting-status" event had it.
  const shown = s.core?.overlay_visible ?? true;
  return (
    <Section title="Overlay">
      {task.missing ? <Unavailable what="The overlay" /> : (
        <div class="cv-row">
          <button type="button" class="lk-button" onClick={() => void task.run(createOverlay)}>Open overlay</button>
          <button type="button" class="lk-button" onClick={() => void task.run(() => overlayCommand("meeting_show_overlay"))}>Show overlay</button>
          <button type="button" class="lk-button" onClick={() => void task.run(() => overlayCommand("meeting_hide_overlay"))}>Hide overlay</button>
          {moves.map(([d, arrow, name]) => (
            <button type="button" class="lk-button" aria-label={`Move overlay ${d}`}
              onClick={() => void task.run(() => invokeChecked(`meeting_move_overlay_${d}`))}><span aria-hidden="true">{arrow}</span>{name}</button>
          ))}
        </div>
      )}
      <p class="cv-hint">{overlayLine(s.overlay, shown)}</p>
      <ErrorNote text={task.error} />
    </Section>
  );
}

function SummarySection({ s }: { s: MeetingState }) {
  const task = useTask();
  const save = useTask();
  const [saved, setSaved] = useState<string | null>(null);
  const [saveWarning, setSaveWarning] = useState<string | null>(null);
  const transcript = joinTranscript(s.chunks);
  const saveDocument = async () => {
    setSaved(null);
    setSaveWarning(null);
    const pick = await invoke("select_directory");
    if (pick.canceled) { setSaved("No folder was chosen; nothing was saved."); return; }
    const mod = (await import(/* webpackIgnore: true */ MEETING_MODULE)) as DocumentModule;
    // One moment, in local time, names the file and titles the document.
    const now = new Date();
    const missing = missingChunks(s.chunks);
    const content = mod.meetingDocument(`Meeting ${now.toLocaleString()}`, transcript ? [{ text: transcript }] : [], s.summary, missing);
    const path = `${pick.file_path.replace(/\/+$/, "")}/meeting-${localStamp(now)}.txt`;
    const r = await invoke("write_file", { filePath: path, content });
    const size = `${path} (${r.size ?? content.length} bytes)`;
    if (missing) setSaveWarning(`Saved ${size}, but ${missing.charAt(0).toLowerCase()}${missing.slice(1)}`);
    else setSaved(`Saved ${size}.`);
  };
  if (s.phase !== "stopped") return null;
  return (
    <Section title="Summary">
      <div class="cv-row">
        <button type="button" class="lk-button cv-lk-primary" disabled={task.busy || !transcript} onClick={() => void task.run(summarize)}>Summarize meeting</button>
        <button type="button" class="lk-button" disabled={save.busy} onClick={() => void save.run(saveDocument)}>Save document</button>
      </div>
      {task.busy && <Spinner caption="Summarizing…" />}
      <ErrorNote text={task.error} />
      {s.summary && <SummaryParts summary={s.summary} />}
      {save.busy && <Spinner caption="Saving…" />}
      <Note text={saved} />
      <ErrorNote text={saveWarning ?? save.error} />
    </Section>
  );
}

export function MeetingView() {
  const s = useMeeting();
  const [missing, setMissing] = useState<string | null>(null);
  const [meetingMode, setMeetingMode] = useState(false);
  const [modeError, setModeError] = useState<string | null>(null);
  useEffect(() => {
    invoke("meeting_set_on_tab", { onTab: true }).catch((e) => { if (isMissing(e)) setMissing("Meetings"); else setModeError(errorText(e)); });
    meetingStatus().then((m) => setMeetingMode(m.meeting_mode), (e) => setModeError(errorText(e)));
    return () => { void invoke("meeting_set_on_tab", { onTab: false }).catch(() => undefined); };
  }, []);
  const toggle = async (on: boolean) => {
    setModeError(null);
    try {
      const r = await invoke("meeting_toggle_mode", { request: { enabled: on } });
      setMeetingMode(r.enabled);
    } catch (e) {
      if (isMissing(e)) setMissing("Meeting mode");
      else setModeError(errorText(e));
    }
  };
  return (
    <div class="cv-view cv-meeting" data-lk-theme="default">
      <h1>Meeting</h1>
      {missing ? <Unavailable what={missing} /> : (
        <>
          <div class="cv-row">
            <span class="cv-inline-switch">
              <Switch label="Meeting mode" checked={meetingMode} onChange={(v) => void toggle(v)} />
              <span aria-hidden="true">Meeting mode</span>
            </span>
          </div>
          <ErrorNote text={modeError} />
          <RecordingSection s={s} />
          <TranscriptSection s={s} />
          <InsightsSection s={s} />
          <OverlaySection s={s} />
          <SummarySection s={s} />
        </>
      )}
    </div>
  );
}
