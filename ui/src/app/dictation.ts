// Dictation: the push-to-talk pipeline driven by the page's buttons or by a hotkey. Lives
// outside the views so a hotkey works whichever view is shown.
import { errorText, invoke, isMissing, listen } from "./bridge";
import { authToken } from "./auth";
import { options } from "./options";
import { store } from "./store";

export type Phase = "idle" | "starting" | "listening" | "speech" | "transcribing" | "done" | "error" | "stopped";

export interface DictationState {
  running: boolean;
  phase: Phase;
  result: string;
  error: string | null;
  level: number;
  hotkey: boolean;
  pasteNote: string | null;
}

const dictationStore = store<DictationState>({ running: false, phase: "idle", result: "", error: null, level: 0, hotkey: false, pasteNote: null });
let st = dictationStore.get();

function set(change: Partial<DictationState>) {
  st = { ...st, ...change };
  dictationStore.set(st);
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
    const dir = await invoke<string>("get_app_data_dir");
    // Made at the first kept dictation: before that, asking for its tree would only log its absence.
    if (!(await invoke<boolean>("file_exists", { filePath: `${dir}/dictation` }))) {
      keptStore.set([]);
      return;
    }
    const nodes = await invoke<{ name: string; path: string; is_directory: boolean; size?: number }[]>("get_file_tree", { projectPath: `${dir}/dictation` });
    keptStore.set(nodes.filter((n) => !n.is_directory && /^dictation-.*\.wav$/.test(n.name))
      .map((n) => ({ path: n.path, seconds: Math.max(0, ((n.size ?? 44) - 44) / 32000) })));
  } catch {
    /* the list keeps what it showed */
  }
}

export async function retryKept(path: string): Promise<void> {
  const o = options();
  set({ phase: "transcribing", error: null, result: "", pasteNote: null });
  try {
    const r = await invoke<{ text: string; processed_text: string }>("whisper_transcribe_file", {
      filePath: path, authToken: authToken(), language: o.language, prompt: await storedPrompt(), hotwords: o.hotwords.trim() || undefined,
    });
    set({ phase: "done", result: o.outputMode === "polished" ? r.processed_text : r.text });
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
    const p = await invoke<string | null>("transcription_prompt_get");
    return typeof p === "string" && p ? p : undefined;
  } catch {
    return undefined;
  }
}

// The core keeps the last token it was given; once signed out, an empty one replaces it so the
// signed-out account's token is not sent again.
let tokenSent = false;

function tokenForStart(): string | undefined {
  const token = authToken();
  if (token !== undefined) {
    tokenSent = true;
    return token;
  }
  return tokenSent ? "" : undefined;
}

export async function startDictation(hotkey = false): Promise<void> {
  if (st.running) return;
  const o = options();
  set({ running: true, phase: "starting", error: null, result: "", hotkey, pasteNote: null });
  try {
    await invoke("vad_native_start", {
      authToken: tokenForStart(),
      language: o.language,
      prompt: await storedPrompt(),
      hotwords: o.hotwords.trim() || undefined,
      outputMode: o.outputMode,
    });
    if (st.phase === "starting") set({ phase: "listening" });
  } catch (e) {
    set({ running: false, phase: "error", error: errorText(e) });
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
    const s = await invoke<{ is_running: boolean; audio_level: number }>("vad_native_status");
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

export async function pasteText(text: string): Promise<string | null> {
  const failed = await copyText(text);
  if (failed) return failed;
  try {
    const pasted = await invoke<boolean>("clipboard_paste");
    return pasted === false ? "There was no text on the clipboard to paste." : null;
  } catch (e) {
    return isMissing(e) ? "Pasting is not available in this build." : errorText(e);
  }
}

export async function startDictationListeners(): Promise<void> {
  void refreshKept();
  await Promise.all([
    listen("vad:ready", () => set({ phase: "listening" })),
    listen("vad:speech-start", () => set({ phase: "speech" })),
    listen("vad:speech-end", () => set({ phase: "listening" })),
    listen("vad:transcribing", () => set({ phase: "transcribing" })),
    listen<{ output?: string; text?: string }>("vad:transcription-result", (p) => {
      const text = typeof p?.output === "string" ? p.output : String(p?.text ?? "");
      set({ phase: "done", result: text, error: null });
      if (st.hotkey && options().autoPaste && text) void pasteText(text).then((note) => set({ pasteNote: note }));
    }),
    listen<{ error?: string }>("vad:transcription-error", (p) => {
      set({ phase: "error", error: String(p?.error ?? "Transcription failed") });
      void refreshKept();
    }),
    listen("vad:start-requested", () => void startDictation(true)),
    listen("vad:stopped", () => set({ running: false, level: 0, phase: "stopped" })),
  ]);
}
