import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { authState, authToken, transcriptionKey, watchAuth, watchTranscriptionKey } from "../auth";
import { copyText, dictation, dictationAccess, pasteText, pollLevel, startDictation, stopDictation, watchDictation, type Phase } from "../dictation";
import { discardKept, keptDictations, playClock, recorder, recordingFolder, retryKept, setRecorder, watchKeptDictations, watchRecorder } from "../dictation";
import { options, saveOptions } from "../options";
import { ErrorNote, Note, Progress, Section, SignInNeeded, Spinner, Switch, useEvents, usePoll, useTask, useWatched } from "../ui";

const LANGUAGES: [string, string][] = [["en", "English"], ["de", "German"], ["fr", "French"], ["es", "Spanish"], ["it", "Italian"], ["nl", "Dutch"], ["pt", "Portuguese"]];

const STATUS: Record<Phase, string> = {
  idle: "Ready to dictate.",
  starting: "Starting…",
  listening: "Listening…",
  speech: "Hearing speech…",
  transcribing: "Transcribing…",
  done: "Done.",
  error: "Dictation failed.",
  stopped: "Stopped by the hotkey.",
  ended: "Dictation stopped.",
};
// After the core's reason when the loopback's sound stopped coming.
const SYSTEM_AUDIO_ENDED = ": the system audio capture stopped.";

function transcribeArgs() {
  const o = options();
  return { authToken: authToken(), language: o.language, hotwords: o.hotwords.trim() || undefined };
}

function DictationPanel() {
  const s = useWatched(dictation, watchDictation);
  useWatched(authState, watchAuth);
  const keyKnown = useWatched(transcriptionKey, watchTranscriptionKey) !== null;
  const access = dictationAccess();
  const [o, setO] = useState(options());
  const [note, setNote] = useState<string | null>(null);
  const [clipError, setClipError] = useState<string | null>(null);
  usePoll(s.running, 150, () => void pollLevel());
  const change = (c: Parameters<typeof saveOptions>[0]) => setO(saveOptions(c));
  const clip = async (paste: boolean) => {
    setNote(null);
    const failed = paste ? await pasteText(s.result) : await copyText(s.result);
    setClipError(failed);
    if (!failed) setNote(paste ? "Pasted into the window used before this one." : "Copied to the clipboard.");
  };
  return (
    <Section title="Dictation">
      <div class="cv-row">
        <label class="cv-field">
          <span>Language</span>
          <select value={o.language} onChange={(e) => change({ language: e.currentTarget.value })}>
            {LANGUAGES.map(([code, name]) => <option value={code}>{name}</option>)}
          </select>
        </label>
        <label class="cv-field">
          <span>Output</span>
          <select value={o.outputMode} onChange={(e) => change({ outputMode: e.currentTarget.value === "raw" ? "raw" : "polished" })}>
            <option value="polished">Polished</option>
            <option value="raw">Raw</option>
          </select>
        </label>
        <label class="cv-field cv-grow">
          <span>Hotwords</span>
          <input type="text" value={o.hotwords} placeholder="names, terms" onInput={(e) => change({ hotwords: e.currentTarget.value })} />
        </label>
      </div>
      <div class="cv-row">
        <button type="button" class="cv-button cv-primary" disabled={s.running} onClick={() => void startDictation()}>Start dictation</button>
        <button type="button" class="cv-button" disabled={!s.running} onClick={() => void stopDictation()}>Stop dictation</button>
        <Progress label="Microphone level" value={s.level * 100} />
      </div>
      {keyKnown && !access.signedIn && !access.key && <SignInNeeded text="Dictation needs sign-in." />}
      <p class="cv-status" role="status" aria-live="polite">
        {s.phase === "transcribing" ? <Spinner caption={STATUS.transcribing} /> : STATUS[s.phase]}
      </p>
      <ErrorNote text={s.ended} />
      <ErrorNote text={s.error} access={access} />
      <KeptDictations busy={s.running || s.phase === "transcribing"} />
      <div class="cv-result" aria-label="Transcript" aria-live="polite">{s.result}</div>
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={!s.result} onClick={() => void clip(false)}>Copy</button>
        <button type="button" class="cv-button" disabled={!s.result} onClick={() => void clip(true)}>Paste</button>
        <span class="cv-inline-switch">
          <Switch label="Paste hotkey results automatically" checked={o.autoPaste} onChange={(v) => change({ autoPaste: v })} />
          <span aria-hidden="true">Paste hotkey results automatically</span>
        </span>
      </div>
      <Note text={note} />
      <ErrorNote text={clipError ?? s.pasteNote} />
    </Section>
  );
}

// Failed dictations kept on disk: send again or throw away.
function KeptDictations({ busy }: { busy: boolean }) {
  const kept = useWatched(keptDictations, watchKeptDictations);
  if (!kept.length) return null;
  return (
    <ul class="cv-list" aria-label="Dictations not transcribed">
      {kept.map((k) => (
        <li class="cv-row" key={k.path}>
          <span>{`Dictation of ${k.seconds.toFixed(1)} s kept, not transcribed.`}</span>
          <button type="button" class="cv-button" disabled={busy} onClick={() => void retryKept(k.path)}>Try again</button>
          <button type="button" class="cv-button" disabled={busy} onClick={() => void discardKept(k.path)}>Discard</button>
        </li>
      ))}
    </ul>
  );
}

function base64Of(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

const folderOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf("/"), 1));

// The engine's own controls can wait for a length that a played-from-memory recording never
// reports; this player reads the length and position from the element itself.
function Player({ url }: { url: string }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [length, setLength] = useState<number | null>(null);
  const [at, setAt] = useState(0);
  const [playing, setPlaying] = useState(false);
  // The engine's first play sets up its sound output, which can take seconds on a busy machine.
  const [starting, setStarting] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const measured = (a: HTMLAudioElement) => setLength(Number.isFinite(a.duration) ? a.duration : null);
  const toggle = () => {
    const a = audio.current;
    if (!a) return;
    if (!a.paused) { a.pause(); return; }
    setFailed(null);
    setStarting(true);
    a.play().catch((e: unknown) => {
      setStarting(false);
      if (!(e instanceof DOMException && e.name === "AbortError")) setFailed("The recording cannot be played here: the sound output did not start.");
    });
  };
  return (
    <div class="cv-player">
      <audio ref={audio} src={url} preload="auto" aria-label="Recording playback"
        onLoadedMetadata={(e) => measured(e.currentTarget)} onDurationChange={(e) => measured(e.currentTarget)}
        onTimeUpdate={(e) => setAt(e.currentTarget.currentTime)} onPlay={() => setPlaying(true)}
        onPlaying={() => setStarting(false)} onPause={() => { setPlaying(false); setStarting(false); }}
        onEnded={(e) => { setPlaying(false); setStarting(false); setAt(e.currentTarget.duration); }} />
      <button type="button" class="cv-button" onClick={toggle}>{playing ? "Pause" : "Play recording"}</button>
      {starting && <span role="status"><Spinner caption="Starting playback…" /></span>}
      <Progress label="Playback position" value={length ? (at / length) * 100 : 0} />
      <span class="cv-status" aria-label="Playback position and length">
        {`${playClock(at)} / ${length === null ? "reading the length…" : playClock(length)}`}
      </span>
      {failed && <p class="error-message" role="alert">{failed}</p>}
    </div>
  );
}

function RecorderPanel() {
  const task = useTask();
  const { recording, file, lost, lengthMs, ended } = useWatched(recorder, watchRecorder);
  const setRecording = (on: boolean) => setRecorder({ recording: on });
  const setFile = (path: string | null) => setRecorder({ file: path });
  const [elapsed, setElapsed] = useState(0);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [text, setText] = useState<string | null>(null);
  const [kept, setKept] = useState<string | null>(null);
  useEffect(() => () => { if (audioUrl) URL.revokeObjectURL(audioUrl); }, [audioUrl]);
  useEffect(() => { if (file) recordingFolder.set(folderOf(file)); }, [file]);
  // Each new file gets its player, the one offered again after the page came back too; a file
  // transcribed (and so deleted) keeps the player it had.
  useEffect(() => {
    if (!file) return;
    let current = true;
    void task.run(async () => {
      const b64 = await invoke("native_audio_read_file", { filePath: file });
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      if (current) setAudioUrl(URL.createObjectURL(new Blob([bytes], { type: "audio/wav" })));
    });
    return () => { current = false; };
  }, [file]);
  useEffect(() => { if (recording) setElapsed(0); }, [recording]);
  usePoll(recording, 250, () => {
    void invoke("native_audio_status").then((st) => setElapsed(st.duration_ms), () => {});
  });
  const start = () => task.run(async () => {
    setText(null);
    setKept(null);
    await invoke("native_audio_start");
    setRecording(true);
  });
  const stop = () => task.run(async () => {
    const path = await invoke("native_audio_stop");
    setRecording(false);
    if (path) setFile(path);
  });
  // The core deletes a transcribed recording: a copy elsewhere keeps it.
  const keepCopy = () => task.run(async () => {
    if (!file) return;
    setKept(null);
    const pick = await invoke("select_directory");
    if (pick.canceled) { setKept("No copy was made: the folder dialog was closed."); return; }
    const destination = `${pick.file_path.replace(/\/+$/, "")}/${file.slice(file.lastIndexOf("/") + 1)}`;
    await invoke("copy_file", { source: file, destination });
    setKept(`A copy is kept at ${destination}.`);
  });
  const transcribe = () => task.run(async () => {
    if (!file) return;
    const r = await invoke("whisper_transcribe_file", { filePath: file, ...transcribeArgs() });
    setText(options().outputMode === "raw" ? r.text : r.processed_text);
    setFile(null);
  });
  const upload = (input: HTMLInputElement) => task.run(async () => {
    const f = input.files?.[0];
    if (!f) return;
    const bytes = new Uint8Array(await f.arrayBuffer());
    const r = await invoke("whisper_transcribe_bytes", { audioBase64: base64Of(bytes), ...transcribeArgs() });
    setText(options().outputMode === "raw" ? r.text : r.processed_text);
    input.value = "";
  });
  return (
    <Section title="Recorder">
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={recording || task.busy} onClick={() => void start()}>Start recording</button>
        <button type="button" class="cv-button" disabled={!recording || task.busy} onClick={() => void stop()}>Stop recording</button>
        <span class="cv-status" role="timer" aria-live="off" aria-label="Recording time">{`${((recording || lengthMs === null ? elapsed : lengthMs) / 1000).toFixed(1)} s`}</span>
      </div>
      <ErrorNote text={ended} />
      {audioUrl && <Player key={audioUrl} url={audioUrl} />}
      {file && (
        <>
          <div class="cv-row">
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void transcribe()}>Transcribe recording</button>
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void keepCopy()}>Keep a copy…</button>
            <span class="cv-warning">Transcribing deletes the recording file.</span>
          </div>
          <p class="cv-hint">{`The recording is in the system's temporary folder (${folderOf(file)}), which is emptied at times: keep a copy to have it elsewhere.`}</p>
        </>
      )}
      <Note text={kept} />
      {lost && <p class="cv-hint" role="note">{lost}</p>}
      <label class="cv-field">
        <span>Transcribe an audio file</span>
        <input type="file" accept="audio/*" disabled={task.busy} onChange={(e) => void upload(e.currentTarget)} />
      </label>
      {task.busy && <p role="status"><Spinner caption="Working…" /></p>}
      <ErrorNote text={task.error} />
      {text !== null && <div class="cv-result" aria-label="File transcript">{text}</div>}
    </Section>
  );
}

function SystemAudioPanel() {
  const task = useTask();
  const [on, setOn] = useState(false);
  const [level, setLevel] = useState(0);
  const [ended, setEnded] = useState<string | null>(null);
  useEvents(async () => [
    await listen("system-audio:started", () => { setOn(true); setEnded(null); }),
    await listen("system-audio:stopped", (p) => {
      setOn(false);
      setLevel(0);
      if (p?.error) setEnded(`${p.error}${SYSTEM_AUDIO_ENDED}`);
    }),
  ]);
  usePoll(on, 200, () => {
    void invoke("system_audio_status").then((st) => setLevel(Math.min(1, st.audio_level * 4)), () => {});
  });
  return (
    <Section title="System audio">
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={on || task.busy} onClick={() => void task.run(async () => { await invoke("system_audio_start"); setOn(true); })}>Start system audio</button>
        <button type="button" class="cv-button" disabled={!on || task.busy} onClick={() => void task.run(async () => { await invoke("system_audio_stop"); setOn(false); })}>Stop system audio</button>
        <Progress label="System audio level" value={level * 100} />
      </div>
      <p class="cv-status" role="status" aria-live="polite">{on ? "Capturing system audio." : "System audio is off."}</p>
      <ErrorNote text={ended} />
      <ErrorNote text={task.error} />
    </Section>
  );
}

export function DictationView() {
  return (
    <div class="cv-view">
      <h1>Dictation</h1>
      <DictationPanel />
      <RecorderPanel />
      <SystemAudioPanel />
    </div>
  );
}

