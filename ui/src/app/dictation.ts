// Dictation: the push-to-talk pipeline driven by the page's buttons or by a hotkey. Lives
// outside the views so a hotkey works whichever view is shown.
import { errorText, invoke, isMissing, listen } from "./bridge";
import { coreText } from "./core";
import { authToken, transcriptionKey } from "./auth";
import type { Access } from "./failure";
import { options } from "./options";
import { store } from "./store";

// A hotkey's failure may come while another view (or another program) is in front: the
// desktop shows it under this title.
const HOTKEY_FAILED = "The hotkey could not start dictation";
// A capture whose sound stopped coming: what the core said, then what it means here.
const DICTATION_ENDED = "Dictation stopped";
const ENDED_HEARD = ": dictation stopped. What was said before it is transcribed.";
const ENDED_UNHEARD = ": dictation stopped before anything was heard.";
const RECORDING_ENDED = "The recording stopped";
const RECORDING_ENDS_AT = ": the recording ends at ";

export type Phase = "idle" | "starting" | "listening" | "speech" | "transcribing" | "done" | "error" | "stopped" | "ended";

export interface DictationState {
  running: boolean;
  phase: Phase;
  result: string;
  error: string | null;
  level: number;
  hotkey: boolean;
  pasteNote: string | null;
  // Why the last dictation stopped by itself (its sound stopped coming), until the next start.
  ended: string | null;
}

// The last text, in the session's storage (which the program's end empties), so that a page
// that comes back offers it again to copy or paste.
const LAST_TEXT = "corvanta.dictation.lastText";
function keptText(): string {
  try {
    return sessionStorage.getItem(LAST_TEXT) ?? "";
  } catch {
    return "";
  }
}

const dictationStore = store<DictationState>({ running: false, phase: "idle", result: keptText(), error: null, level: 0, hotkey: false, pasteNote: null, ended: null });
let st = dictationStore.get();

function set(change: Partial<DictationState>) {
  if (change.result !== undefined && change.result !== st.result) {
    try {
      sessionStorage.setItem(LAST_TEXT, change.result);
    } catch {
      /* a page that comes back shows no text, as before */
    }
  }
  st = { ...st, ...change };
  dictationStore.set(st);
}

// A transcription the core runs outlives a reload of this page, and its result comes as an event
// to whichever page listens then. The page notes it in the session's storage (which a restart of
// the program empties), so a page loaded meanwhile shows it in flight; for no longer than the
// upload's own two waits of 30 s.
const IN_FLIGHT = "corvanta.dictation.transcribing";
const IN_FLIGHT_MS = 60_000;
function noteInFlight(on: boolean) {
  try {
    if (on) sessionStorage.setItem(IN_FLIGHT, String(Date.now()));
    else sessionStorage.removeItem(IN_FLIGHT);
  } catch {
    /* without the storage a reload shows it ready, as before */
  }
}
function inFlightLeft(): number {
  try {
    const since = Number(sessionStorage.getItem(IN_FLIGHT));
    return since > 0 ? since + IN_FLIGHT_MS - Date.now() : 0;
  } catch {
    return 0;
  }
}

// A failed upload is kept and listed; a text that came while no page listened is gone.
const RESULT_LOST = "The page came back while a dictation was being transcribed, and its text did not reach the page.";

// A page loaded while the core listens or transcribes shows that, not "ready".
async function resumeDictation() {
  const left = inFlightLeft();
  let running = false;
  try {
    running = (await invoke("vad_native_status")).is_running;
  } catch {
    /* no status in this build */
  }
  if (st.phase !== "idle") return;  // an event has said more meanwhile
  if (left > 0) {
    set({ running, phase: "transcribing" });
    window.setTimeout(() => {
      if (st.phase === "transcribing") set({ phase: st.running ? "listening" : "idle", error: RESULT_LOST });
      noteInFlight(false);
    }, left);
  } else if (running) {
    set({ running, phase: "listening" });
  }
}

export const dictation = dictationStore.get;
export const watchDictation = dictationStore.watch;

// Dictations whose upload failed: the core keeps each as a WAV in the data folder's
// "dictation" folder until a file transcription of it succeeds (which deletes it) or the user
// discards it. Listed from the folder, so a restart still offers them.
export interface KeptDictation {
  path: string;
  seconds: number;
}
const keptStore = store<KeptDictation[]>([]);
export const keptDictations = keptStore.get;
export const watchKeptDictations = keptStore.watch;

export async function refreshKept(): Promise<void> {
  try {
    const dir = await invoke("get_app_data_dir");
    // Made at the first kept dictation: before that, asking for its tree would only log its absence.
    if (!(await invoke("file_exists", { filePath: `${dir}/dictation` }))) {
      keptStore.set([]);
      return;
    }
    const nodes = await invoke("get_file_tree", { projectPath: `${dir}/dictation` });
    keptStore.set(nodes.filter((n) => !n.is_directory && coreText("keptDictation", n.name))
      .map((n) => ({ path: n.path, seconds: Math.max(0, ((n.size ?? 44) - 44) / 32000) })));
  } catch {
    /* the list keeps what it showed */
  }
}

// Sent by the pipeline itself: to the service the dictation was meant for, with its options.
// A failure leaves the last text where it was.
export async function retryKept(path: string): Promise<void> {
  set({ phase: "transcribing", error: null, pasteNote: null });
  try {
    const r = await invoke("vad_native_retry", { filePath: path, authToken: tokenForStart(), ...(await sendOptions()) });
    set({ phase: "done", result: String(r?.output ?? "") });
  } catch (e) {
    set({ phase: "error", error: errorText(e) });
  }
  await refreshKept();
}

export async function discardKept(path: string): Promise<void> {
  try {
    await invoke("delete_file", { filePath: path });
  } catch (e) {
    set({ error: errorText(e) });
  }
  await refreshKept();
}

// The stored prompt, when this build can read one.
export async function storedPrompt(): Promise<string | undefined> {
  try {
    const p = await invoke("transcription_prompt_get");
    return typeof p === "string" && p ? p : undefined;
  } catch {
    return undefined;
  }
}

// The core keeps the last token it was given, past a reload of this page too; once signed out, an
// empty one replaces it so the signed-out account's token is not sent again. That empty token
// also takes the place of the key the program was started with.
const TOKEN_SENT = "corvanta.dictation.tokenSent";
let tokenSent = sessionFlag(TOKEN_SENT);

function sessionFlag(key: string): boolean {
  try {
    return sessionStorage.getItem(key) !== null;
  } catch {
    return false;
  }
}

function tokenForStart(): string | undefined {
  const token = authToken();
  if (token !== undefined) {
    tokenSent = true;
    try {
      sessionStorage.setItem(TOKEN_SENT, "1");
    } catch {
      /* a page that comes back sends no empty token, as before */
    }
    return token;
  }
  return tokenSent ? "" : undefined;
}

// What the pipeline presents to the service at its next start or retry.
export function dictationAccess(): Access {
  const signedIn = authToken() !== undefined;
  return { signedIn, key: transcriptionKey() === true && (signedIn || !tokenSent) };
}

function tellDesktop(title: string, body: string) {
  void invoke("plugin:notification|notify", { options: { title, body } }).catch(() => {});
}

// Said on the Dictation view; the desktop says it too when the user is elsewhere.
function tellIfAway(title: string, body: string) {
  const path = window.location.hash.replace(/^#/, "").split("?")[0];
  if (!document.hasFocus() || (path !== "" && path !== "/")) tellDesktop(title, body);
}

export const playClock = (s: number) => `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, "0")}`;

// Whether this dictation has heard anything: then its segment is being sent.
let heard = false;

// What a segment is sent with, at a start and at a retry alike: a kept one retried after a
// restart goes with the saved prompt too, which the core no longer holds.
async function sendOptions() {
  const o = options();
  return { language: o.language, prompt: await storedPrompt(), hotwords: o.hotwords.trim() || undefined, outputMode: o.outputMode };
}

// The last text stays until a new one comes: a failed start leaves it to copy or paste.
export async function startDictation(hotkey = false): Promise<void> {
  if (st.running) return;
  heard = false;
  set({ running: true, phase: "starting", error: null, hotkey, pasteNote: null, ended: null });
  try {
    await invoke("vad_native_start", { authToken: tokenForStart(), ...(await sendOptions()) });
    if (st.phase === "starting") set({ phase: "listening" });
  } catch (e) {
    set({ running: false, phase: "error", error: errorText(e) });
    if (hotkey) tellDesktop(HOTKEY_FAILED, errorText(e));
  }
}

export async function stopDictation(): Promise<void> {
  try {
    await invoke("vad_native_stop");
  } catch (e) {
    set({ error: errorText(e) });
  }
  set({ running: false, level: 0, phase: st.phase === "listening" || st.phase === "starting" ? "idle" : st.phase });
}

export async function pollLevel(): Promise<void> {
  try {
    const s = await invoke("vad_native_status");
    set({ level: Math.min(1, Math.max(0, s.audio_level * 4)) });
  } catch {
    /* the meter just keeps its last value */
  }
}

export async function copyText(text: string): Promise<string | null> {
  try {
    await invoke("clipboard_copy", { content: text });
    return null;
  } catch (e) {
    return isMissing(e) ? "The clipboard is not available in this build." : errorText(e);
  }
}

// Pastes run one at a time in the order asked: the keys paste whatever the clipboard holds when
// the focused window asks for it, which it does a moment after the keys, so the next copy waits
// that long too.
const PASTE_SETTLE_MS = 300;
let pasting: Promise<unknown> = Promise.resolve();
export function pasteText(text: string): Promise<string | null> {
  const turn = pasting.then(() => pasteNow(text));
  pasting = turn.then((note) => note ? undefined : new Promise((d) => setTimeout(d, PASTE_SETTLE_MS)));
  return turn;
}

async function pasteNow(text: string): Promise<string | null> {
  const failed = await copyText(text);
  if (failed) return failed;
  try {
    const pasted = await invoke("clipboard_paste");
    return pasted === false ? "There was no text on the clipboard to paste." : null;
  } catch (e) {
    if (isMissing(e)) return "Pasting is not available in this build.";
    const text = errorText(e);
    // Only this program's windows are open: the keys would paste into its own.
    return coreText("pasteNoOtherWindow", text) ? "Copied, not pasted: no other program's window is open. Click where the text goes and press Ctrl+V." : text;
  }
}

// The recorder's last file, whichever view was shown when it stopped (a hotkey records
// anywhere): the Dictation view offers it.
// `lost`: the last recording could not be offered again after the page came back.
export interface RecorderState {
  recording: boolean;
  file: string | null;
  lost: string | null;
  // The file's own length once stopped, and why it stopped when its sound stopped coming.
  lengthMs: number | null;
  ended: string | null;
  // The page's clock when the running recording started (or was found running), for the bar.
  startedAt: number | null;
}
const recorderStore = store<RecorderState>({ recording: false, file: null, lost: null, lengthMs: null, ended: null, startedAt: null });
export const recorder = recorderStore.get;
export const watchRecorder = recorderStore.watch;

// The file's path in the session's storage: the core leaves the WAV in the temporary folder,
// so a page that comes back offers it again.
const LAST_RECORDING = "corvanta.recorder.lastFile";
export function setRecorder(change: Partial<RecorderState>) {
  if (change.file !== undefined) {
    try {
      if (change.file) sessionStorage.setItem(LAST_RECORDING, change.file);
      else sessionStorage.removeItem(LAST_RECORDING);
    } catch {
      /* a page that comes back does not offer it */
    }
  }
  const was = recorderStore.get();
  // The bar shows a recording's time from every view: it runs from the first word of it.
  const startedAt = change.startedAt !== undefined ? change.startedAt
    : change.recording === undefined ? was.startedAt : change.recording ? was.startedAt ?? Date.now() : null;
  recorderStore.set({ ...was, ...(change.file ? { lost: null } : {}), ...change, startedAt });
}

// A page loaded while the core records shows it recording; the last file comes back while it is there.
async function resumeRecorder() {
  let path: string | null = null;
  try {
    path = sessionStorage.getItem(LAST_RECORDING);
  } catch {
    /* nothing kept */
  }
  try {
    const now = await invoke("native_audio_status");
    if (now.recording) setRecorder({ recording: true, startedAt: Date.now() - (now.duration_ms ?? 0) });
  } catch {
    /* no recorder in this build */
  }
  if (!path || recorderStore.get().file) return;
  let there = false;
  try {
    there = await invoke("file_exists", { filePath: path });
  } catch {
    /* said as gone below */
  }
  if (recorderStore.get().file) return;  // a new recording has ended meanwhile
  if (there) setRecorder({ file: path });
  else setRecorder({ file: null, lost: `The last recording (${path}) is no longer in the temporary folder, so it cannot be offered again.` });
}

// The folder the core writes recordings to (the system's temporary folder), once a recording
// has shown it; Settings' About says it.
export const recordingFolder = store<string | null>(null);

export async function startDictationListeners(): Promise<void> {
  void refreshKept();
  await Promise.all([
    listen("recording-started", () => setRecorder({ recording: true, lengthMs: null, ended: null })),
    listen("recording-stopped", (p) => {
      const lengthMs = typeof p?.durationMs === "number" ? p.durationMs : null;
      const ended = p?.error ? `${p.error}${RECORDING_ENDS_AT}${playClock((lengthMs ?? 0) / 1000)}` : null;
      setRecorder({ recording: false, ...(p?.filePath ? { file: p.filePath } : {}), lengthMs, ended });
      if (ended) tellIfAway(RECORDING_ENDED, ended);
    }),
    listen("vad:ready", () => set({ phase: "listening" })),
    listen("vad:speech-start", () => { heard = true; set({ phase: "speech" }); }),
    listen("vad:speech-end", () => set({ phase: "listening" })),
    listen("vad:transcribing", () => { noteInFlight(true); set({ phase: "transcribing" }); }),
    listen("vad:transcription-result", (p) => {
      noteInFlight(false);
      const text = typeof p?.output === "string" ? p.output : String(p?.text ?? "");
      set({ phase: "done", result: text, error: null });
      if (st.hotkey && options().autoPaste && text) void pasteText(text).then((note) => set({ pasteNote: note }));
    }),
    listen("vad:transcription-error", (p) => {
      noteInFlight(false);
      set({ phase: "error", error: String(p?.error ?? "Transcription failed") });
      void refreshKept();
    }),
    listen("vad:start-requested", () => void startDictation(true)),
    listen("vad:stopped", (p) => {
      if (!p?.error) {
        set({ running: false, level: 0, phase: "stopped" });
        return;
      }
      const ended = `${p.error}${heard ? ENDED_HEARD : ENDED_UNHEARD}`;
      // A segment already on its way keeps its "Transcribing…".
      set({ running: false, level: 0, ended, phase: st.phase === "transcribing" ? st.phase : "ended" });
      tellIfAway(DICTATION_ENDED, ended);
    }),
  ]);
  void resumeDictation();
  void resumeRecorder();
}
