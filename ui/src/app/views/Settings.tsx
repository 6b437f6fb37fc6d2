import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke, invokeChecked, isMissing, listen } from "../bridge";
import { options, saveOptions, type ShortcutConfig } from "../options";
import { store } from "../store";
import { ErrorNote, Note, Progress, Section, Spinner, Switch, Unavailable, useEvents, useTask, useWatched } from "../ui";
import { runDiagnostics, type DiagnosticsReport } from "../diagnostics";
import { recordingFolder } from "../dictation";

const ACTIONS: [string, string][] = [
  ["toggle", "Toggle dictation or recording"],
  ["toggle-recording", "Toggle recording"],
  ["start-recording", "Start recording"],
  ["stop-recording", "Stop recording"],
];

const actionName = (id: string) => ACTIONS.find(([a]) => a === id)?.[1] ?? id;

// Loads a section's first answer once; a build without the command shows the section as missing.
function useLoad<T>(load: () => Promise<T>) {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [missing, setMissing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reload = () => load().then((v) => { setValue(v); setError(null); }, (e) => {
    if (isMissing(e)) setMissing(true);
    else setError(errorText(e));
  });
  useEffect(() => { void reload(); }, []);
  return { value, missing, error, reload, setValue };
}

function HotkeySection() {
  const list = useLoad(() => invoke<ShortcutConfig[]>("shortcut_getAll"));
  const task = useTask();
  const [accelerator, setAccelerator] = useState("Ctrl+Alt+D");
  const [action, setAction] = useState("toggle");
  const [voiceMode, setVoiceMode] = useState(options().voiceMode);
  const [last, setLast] = useState<string | null>(null);
  const restored = useWatched(restoreFailure.get, restoreFailure.watch);
  useEvents(async () => [await listen<string>("shortcut-triggered", (a) => setLast(`Hotkey action: ${actionName(String(a))}`))]);
  if (list.missing) return <Section title="Hotkeys"><Unavailable what="Hotkeys" /></Section>;
  const keep = (all: ShortcutConfig[]) => saveOptions({ shortcuts: all });
  const add = () => task.run(async () => {
    const config: ShortcutConfig = { accelerator: accelerator.trim(), action, description: null, enabled: true };
    await invoke("shortcut_register", { config });
    keep([...options().shortcuts.filter((s) => s.accelerator !== config.accelerator), config]);
    await list.reload();
  });
  const remove = (acc: string) => task.run(async () => {
    await invoke("shortcut_unregister", { accelerator: acc });
    keep(options().shortcuts.filter((s) => s.accelerator !== acc));
    await list.reload();
  });
  const trigger = (acc: string) => task.run(() => invoke("shortcut_debug_trigger", { accelerator: acc }));
  const mode = (on: boolean) => task.run(async () => {
    await invoke("vad_set_mode", { enabled: on });
    setVoiceMode(on);
    saveOptions({ voiceMode: on });
  });
  return (
    <Section title="Hotkeys">
      <ul class="cv-list" aria-label="Registered hotkeys">
        {(list.value ?? []).map((s) => (
          <li key={s.accelerator}>
            <span class="cv-grow">{`${s.accelerator}: ${actionName(s.action)}`}</span>
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void trigger(s.accelerator)} aria-label={`Try ${s.accelerator}`}>Try</button>
            <button type="button" class="cv-button" disabled={task.busy} onClick={() => void remove(s.accelerator)} aria-label={`Remove ${s.accelerator}`}>Remove</button>
          </li>
        ))}
      </ul>
      <div class="cv-row">
        <label class="cv-field">
          <span>Key combination</span>
          <input type="text" value={accelerator} onInput={(e) => setAccelerator(e.currentTarget.value)} />
        </label>
        <label class="cv-field">
          <span>Action</span>
          <select value={action} onChange={(e) => setAction(e.currentTarget.value)}>
            {ACTIONS.map(([a, name]) => <option value={a}>{name}</option>)}
          </select>
        </label>
        <button type="button" class="cv-button" disabled={task.busy || !accelerator.trim()} onClick={() => void add()}>Add hotkey</button>
      </div>
      <div class="cv-row">
        <Switch label="Hotkeys drive dictation" checked={voiceMode} disabled={task.busy} onChange={(v) => void mode(v)} />
        <span aria-hidden="true">Hotkeys drive dictation instead of the recorder</span>
      </div>
      <p role="status" aria-live="polite">{last}</p>
      <ErrorNote text={task.error ?? list.error ?? restored} />
    </Section>
  );
}

// What the start could not register again, for the Hotkeys section to show.
const restoreFailure = store<string | null>(null);

// Registers the kept hotkeys and mode again at start; a build without hotkeys skips it.
export async function restoreHotkeys(): Promise<void> {
  const o = options();
  const failed: string[] = [];
  for (const config of o.shortcuts) {
    try {
      await invoke("shortcut_register", { config });
    } catch (e) {
      if (isMissing(e)) return;
      failed.push(`${config.accelerator}: ${errorText(e)}`);
    }
  }
  if (o.voiceMode) await invoke("vad_set_mode", { enabled: true }).catch((e) => failed.push(errorText(e)));
  if (failed.length) restoreFailure.set(`The kept hotkeys were not all registered again. ${failed.join("; ")}`);
}

interface ModelStatus { model: string; downloaded: boolean; path: string; size_mb: number }

const MODELS = ["tiny.en", "base.en", "small.en", "tiny", "base", "small"];

function ModelSection() {
  const [model, setModel] = useState(options().model);
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [progress, setProgressState] = useState<number | null>(null);
  const reached = useRef<number | null>(null);
  const setProgress = (p: number | null) => { reached.current = p; setProgressState(p); };
  const [amount, setAmount] = useState<{ total_mb: number } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [cut, setCut] = useState<number | null>(null);
  const task = useTask();
  const refresh = (m: string) => invoke<ModelStatus>("get_whisper_model_status", { model: m }).then(setStatus, (e) => task.setError(errorText(e)));
  useEffect(() => { void refresh(model); }, [model]);
  useEvents(async () => [
    // How far a cut-off download came is only told once bytes came: a refusal at the start (a
    // model the server does not have) is no download that stopped.
    await listen("whisper:download-start", () => setProgressState(0)),
    await listen<{ progress: number; total_mb: number }>("whisper:download-progress", (p) => {
      setProgress(Number(p?.progress ?? 0));
      // The core counts whole MB: the part done is read from the percentage instead.
      setAmount({ total_mb: Number(p?.total_mb ?? 0) });
    }),
    await listen<{ cached: boolean }>("whisper:download-complete", (p) => {
      setProgress(100);
      setNote(p?.cached ? "The model is already downloaded (cached)." : "The model is downloaded.");
    }),
  ]);
  const download = async () => {
    setNote(null);
    setCut(null);
    setProgress(null);
    setAmount(null);
    const done = await task.run(async () => {
      await invoke("download_whisper_model", { model });
      await refresh(model);
      return true;
    });
    // A download cut off leaves no half bar behind: it says how far it came instead.
    if (!done) {
      const p = reached.current;
      setCut(p !== null && p < 100 ? p : null);
      setProgress(null);
      await refresh(model);
    }
  };
  const running = task.busy && progress !== null;
  const mb = (n: number) => (n < 10 ? n.toFixed(1) : n.toFixed(0));
  return (
    <Section title="Speech model">
      <div class="cv-row">
        <label class="cv-field">
          <span>Model</span>
          <select value={model} onChange={(e) => {
            setModel(e.currentTarget.value); saveOptions({ model: e.currentTarget.value }); setNote(null); setProgress(null); setCut(null); task.setError(null);
          }}>
            {MODELS.map((m) => <option value={m}>{m}</option>)}
          </select>
        </label>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void download()}>Download model</button>
      </div>
      {progress !== null && <Progress label="Model download" value={progress} />}
      <p role="status" aria-live="polite">
        {running ? `Downloading: ${amount ? `${mb((amount.total_mb * (progress ?? 0)) / 100)} of ${mb(amount.total_mb)} MB, ` : ""}${progress} %`
          : status ? (status.downloaded ? `Downloaded (${status.size_mb} MB) at ${status.path}`
            : cut !== null ? `Not downloaded: the download stopped at ${cut} %, and nothing of it was kept.` : "Not downloaded yet.") : ""}
      </p>
      <Note text={note} />
      <p class="cv-hint">Nothing in this version uses the model file yet: dictation goes to the transcription service.</p>
      <ErrorNote text={task.error} />
    </Section>
  );
}

export const PROMPT_LIMIT = 250;

// Counted in Unicode scalar values, so an emoji counts once.
export function clipPrompt(text: string): string {
  const chars = Array.from(text);
  return chars.length > PROMPT_LIMIT ? chars.slice(0, PROMPT_LIMIT).join("") : text;
}

interface StorageResult { success: boolean; message: string }

function PromptSection() {
  const stored = useLoad(() => invoke<string | null>("transcription_prompt_get"));
  const [text, setText] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const task = useTask();
  if (stored.missing) return <Section title="Transcription prompt"><Unavailable what="The stored prompt" /></Section>;
  const value = text ?? stored.value ?? "";
  const answer = (r: StorageResult | undefined) => {
    if (!r) return;
    if (r.success) setNote(r.message);
    else task.setError(r.message);
  };
  return (
    <Section title="Transcription prompt">
      <label class="cv-field">
        <span>Prompt sent with each dictation</span>
        <textarea rows={3} value={value} onInput={(e) => {
          const clipped = clipPrompt(e.currentTarget.value);
          if (clipped !== e.currentTarget.value) e.currentTarget.value = clipped;
          setText(clipped);
        }} />
      </label>
      <p class="cv-hint" aria-live="polite">{`${Array.from(value).length} / ${PROMPT_LIMIT}`}</p>
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => answer(await invoke<StorageResult>("transcription_prompt_set", { prompt: value })))}>Save prompt</button>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => { answer(await invoke<StorageResult>("transcription_prompt_delete")); setText(""); })}>Delete prompt</button>
      </div>
      <Note text={note} />
      <ErrorNote text={task.error ?? stored.error} />
    </Section>
  );
}

export const KEY_STORED = "The key is stored, encrypted for this computer. Nothing has checked it with the provider.";

function KeySection() {
  const stored = useLoad(() => invoke<string | null>("grok_key_get").then((k) => typeof k === "string" && k !== ""));
  const [key, setKey] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const task = useTask();
  if (stored.missing) return <Section title="Provider key"><Unavailable what="Key storage" /></Section>;
  const save = () => task.run(async () => {
    setNote(null);
    const r = await invoke<StorageResult>("grok_key_set", { key });
    // A refused key stays in the field, to be mended rather than typed again. The core's
    // "verified" is its read-back of the file: nothing asks the provider whether the key works.
    if (r.success) {
      setKey("");
      setNote(KEY_STORED);
    } else task.setError(r.message);
    await stored.reload();
  });
  const remove = () => task.run(async () => {
    const r = await invoke<StorageResult>("grok_key_delete");
    if (r.success) setNote(r.message);
    else task.setError(r.message);
    await stored.reload();
  });
  return (
    <Section title="Provider key">
      <p class="cv-hint">The API key of your AI provider, kept encrypted on this computer for the provider's services.
        Nothing in this version uses it yet: screen analysis and summaries use the key this program was started with (OPENAI_API_KEY).</p>
      <p role="status" aria-live="polite">{stored.value === undefined ? "" : stored.value ? "A key is stored." : "No key is stored."}</p>
      <div class="cv-row">
        <label class="cv-field cv-grow">
          <span>New key</span>
          <input type="password" autocomplete="off" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
        </label>
        <button type="button" class="cv-button" disabled={task.busy || !key} aria-describedby={key ? undefined : "cv-key-why"} onClick={() => void save()}>Store key</button>
        <button type="button" class="cv-button" disabled={task.busy || !stored.value} onClick={() => void remove()}>Delete key</button>
      </div>
      {!key && <p class="cv-hint" id="cv-key-why">Type or paste a key above to store it.</p>}
      <Note text={note} />
      <ErrorNote text={task.error ?? stored.error} />
    </Section>
  );
}

interface Permission { success: boolean; status: string; message: string }

function MicrophoneSection() {
  const perm = useLoad(() => invoke<Permission>("check_microphone_permission"));
  const task = useTask();
  if (perm.missing) return <Section title="Microphone"><Unavailable what="The microphone permission check" /></Section>;
  return (
    <Section title="Microphone">
      {perm.value?.status === "unknown" ? <ErrorNote text={perm.value.message} /> : <p role="status" aria-live="polite">{perm.value?.message ?? ""}</p>}
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void perm.reload()}>Check again</button>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(() => invokeChecked("open_microphone_preferences"))}>Open sound settings</button>
      </div>
      <ErrorNote text={task.error ?? perm.error} />
    </Section>
  );
}

// The tones' stream is opened once, at start-up: once the sound output has failed it stays shut.
const TONES_NEXT_STEP = "Check that the desktop's sound server is running, then restart the program: the tones come back with it.";

function TonesSection() {
  const task = useTask();
  const tones: [string, string][] = [["start", "Start tone"], ["release", "Release tone"], ["completion", "Completion tone"]];
  return (
    <Section title="Tones">
      <div class="cv-row">
        {tones.map(([type, name]) => (
          <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(() => invoke("play_beep", { beepType: type }))}>{`Play ${name.toLowerCase()}`}</button>
        ))}
      </div>
      <ErrorNote text={task.error} lead="The tone cannot play:" />
      {task.error && <p class="cv-hint">{TONES_NEXT_STEP}</p>}
    </Section>
  );
}

// Keep-on-top is kept with the options and applied again at each start; a failure to apply it
// then waits for the section to show it.
const onTopFailure = store<string | null>(null);

export async function restoreWindow(): Promise<void> {
  if (!options().alwaysOnTop) return;
  try {
    await invoke("set_always_on_top", { alwaysOnTop: true });
  } catch (e) {
    onTopFailure.set(errorText(e));
  }
}

function WindowSection() {
  const [on, setOn] = useState(options().alwaysOnTop);
  const task = useTask();
  const [startError, setStartError] = useState(onTopFailure.get());
  useEffect(() => onTopFailure.watch(setStartError), []);
  const change = (v: boolean) => task.run(async () => {
    onTopFailure.set(null);
    await invoke("set_always_on_top", { alwaysOnTop: v });
    saveOptions({ alwaysOnTop: v });
    setOn(v);
  });
  return (
    <Section title="Window">
      <div class="cv-row">
        <Switch label="Keep the window on top" checked={on} disabled={task.busy} onChange={(v) => void change(v)} />
        <span aria-hidden="true">Keep the window on top</span>
      </div>
      <ErrorNote text={task.error ?? startError} />
    </Section>
  );
}

interface UpdateStatus { available: boolean; current_version: string; latest_version: string | null }
interface SystemInfo { os: string; arch: string; cpu_count: number; total_memory: number; used_memory: number }

// Several of the folders are one path here: each path once, with every name it has.
export function folderList(resources: Record<string, string>): { names: string; path: string }[] {
  const byPath = new Map<string, string[]>();
  for (const [key, path] of Object.entries(resources)) {
    const name = key.replace(/_dir$/, "").replace(/_/g, " ");
    byPath.set(path, [...(byPath.get(path) ?? []), name]);
  }
  return [...byPath].map(([path, names]) => {
    const list = names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names.at(-1)}` : names[0];
    return { names: list.charAt(0).toUpperCase() + list.slice(1), path };
  });
}

// The core names a recordings folder that nothing writes to: recordings go to the system's
// temporary folder, and About says that instead.
function withoutRecordings(resources: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(resources).filter(([key]) => key !== "recordings_dir"));
}

function AboutSection() {
  const version = useLoad(() => invoke<string>("get_app_version").catch((e) => {
    if (isMissing(e)) return invoke<string>("plugin:app|version");
    throw e;
  }));
  const update = useLoad(() => invoke<UpdateStatus>("get_update_status"));
  const system = useLoad(() => invoke<SystemInfo>("get_system_info"));
  const folders = useLoad(() => invoke<Record<string, string>>("get_resources"));
  const task = useTask();
  const show = useTask();
  const recordings = useWatched(recordingFolder.get, recordingFolder.watch);
  const [updateError, setUpdateError] = useState<string | null>(null);
  useEvents(async () => [await listen<string>("update-error", (t) => setUpdateError(String(t)))]);
  const gb = (n: number) => `${(n / 1073741824).toFixed(1)} GB`;
  return (
    <Section title="About">
      <dl class="cv-facts">
        <dt>Version</dt><dd>{version.value ?? version.error ?? ""}</dd>
        <dt>Updates</dt><dd>{update.value ? (update.value.available ? `Version ${update.value.latest_version ?? ""} is available` : "No update is known") : update.error ?? ""}</dd>
        <dt>System</dt>
        <dd>{system.missing ? "System information is not available in this build." : system.value ? `${system.value.os} ${system.value.arch}, ${system.value.cpu_count} processors, ${gb(system.value.used_memory)} of ${gb(system.value.total_memory)} in use` : system.error ?? ""}</dd>
      </dl>
      <div class="cv-row">
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => { setUpdateError(null); await invoke("check_for_updates"); })}>Check for updates</button>
      </div>
      {task.busy && <Spinner caption="Checking…" />}
      <ErrorNote text={updateError ?? task.error} />
      {folders.missing ? <Unavailable what="The folder list" /> : (
        <ul class="cv-list" aria-label="Folders">
          {folderList(withoutRecordings(folders.value ?? {})).map(({ names, path }) => (
            <li key={path}>
              <span class="cv-grow">{`${names}: ${path}`}</span>
              <button type="button" class="cv-button" aria-label={`Show the ${names.toLowerCase()} folder`} disabled={show.busy}
                onClick={() => void show.run(() => invoke("plugin:opener|reveal_item_in_dir", { path }))}>Show</button>
            </li>
          ))}
          <li>
            <span class="cv-grow">{`Recordings: the system's temporary folder (${recordings ?? "usually /tmp"}), until they are transcribed; the recorder keeps a copy elsewhere on request`}</span>
          </li>
        </ul>
      )}
      <ErrorNote text={show.error} />
    </Section>
  );
}

function DiagnosticsSection() {
  const task = useTask();
  const [report, setReport] = useState<DiagnosticsReport | null>(null);
  return (
    <Section title="Diagnostics">
      <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => setReport(await runDiagnostics()))}>Run diagnostics</button>
      {task.busy && <p role="status"><Spinner caption="Running…" /></p>}
      {report && (
        <dl class="cv-facts" aria-live="polite">
          <dt>Cache storage</dt><dd>{report.cache ? "available" : "not available"}</dd>
          <dt>Inference runtime</dt><dd>{report.inference}</dd>
        </dl>
      )}
      <ErrorNote text={task.error} />
    </Section>
  );
}

export function SettingsView() {
  return (
    <div class="cv-view">
      <h1>Settings</h1>
      <HotkeySection />
      <ModelSection />
      <PromptSection />
      <KeySection />
      <MicrophoneSection />
      <TonesSection />
      <WindowSection />
      <AboutSection />
      <DiagnosticsSection />
    </div>
  );
}
