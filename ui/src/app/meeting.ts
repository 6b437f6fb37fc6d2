// The meeting: its record in the core, the page's own capture, the chunk transcripts, insights and
// the overlay. Lives outside the views so leaving the view does not end a recording.
import { errorText, invoke, isMissing, listen } from "./bridge";
import { authToken } from "./auth";
import { storedPrompt } from "./dictation";
import { MeetingRecorder, microphoneError } from "./meetingAudio";
import { options } from "./options";
import { store } from "./store";

export type MeetingPhase = "idle" | "starting" | "recording" | "paused" | "stopping" | "stopped";

export interface Chunk { n: number; status: "transcribing" | "done" | "failed"; text: string; error: string | null }
export interface Insight { title: string; text: string; timestamp: number }
export interface MeetingSummary { summary: string; key_topics: string[]; action_items: string[] }

export interface MeetingStatus {
  is_recording: boolean;
  is_paused: boolean;
  start_time: number | null;
  duration: number;
  meeting_mode: boolean;
  on_meetings_tab: boolean;
  overlay_visible: boolean;
}

export interface MeetingState {
  phase: MeetingPhase;
  chunks: Chunk[];
  error: string | null;
  insights: Insight[];
  overlay: boolean;
  summary: MeetingSummary | null;
}

export const RELAY = "corvanta-meeting";

const meetingStore = store<MeetingState>({ phase: "idle", chunks: [], error: null, insights: [], overlay: false, summary: null });
let st = meetingStore.get();
const set = (change: Partial<MeetingState>) => { st = { ...st, ...change }; meetingStore.set(st); };
export const meeting = meetingStore.get;
export const watchMeeting = meetingStore.watch;

// The transcript reads in chunk order, whatever order the answers came in.
export function joinTranscript(chunks: Chunk[]): string {
  return [...chunks].sort((a, b) => a.n - b.n).filter((c) => c.status === "done" && c.text.trim())
    .map((c) => c.text.trim()).join(" ");
}

let recorder: MeetingRecorder | null = null;
const audio = new Map<number, Uint8Array>();  // kept until the chunk's text is in, for Retry

function putChunk(c: Chunk) {
  const rest = st.chunks.filter((x) => x.n !== c.n);
  set({ chunks: [...rest, c].sort((a, b) => a.n - b.n) });
}

async function transcribe(n: number) {
  const webm = audio.get(n);
  if (!webm) return;
  putChunk({ n, status: "transcribing", text: "", error: null });
  try {
    const o = options();
    const prompt = await storedPrompt();
    performance.mark(`meeting chunk ${n} sent`);  // user timing, for the benchmark
    // The bytes go as they are: the bridge carries them as binary, the command sees the array.
    const text = await invoke<string>("meeting_transcribe_audio", {
      audioBlob: webm, chunkId: `chunk-${n}`, authToken: authToken(),
      prompt, hotwords: o.hotwords.trim() || undefined, language: o.language,
    });
    audio.delete(n);
    putChunk({ n, status: "done", text, error: null });
  } catch (e) {
    putChunk({ n, status: "failed", text: "", error: errorText(e) });
  }
}

export const retryChunk = (n: number) => transcribe(n);

export async function startMeeting(withOverlay: boolean, chunkSeconds: number) {
  if (st.phase !== "idle" && st.phase !== "stopped") return;
  audio.clear();
  set({ phase: "starting", chunks: [], error: null, summary: null, insights: [] });
  const rec = new MeetingRecorder(chunkSeconds, {
    chunk: (n, webm) => { audio.set(n, webm); void transcribe(n); },
    failed: (why) => set({ error: why }),
  });
  try {
    await rec.start();
  } catch (e) {
    await rec.stop().catch(() => undefined);
    set({ phase: "idle", error: microphoneError(e) });
    return;
  }
  try {
    await invoke("start_meeting_recording");
  } catch (e) {
    await rec.stop();
    set({ phase: "idle", error: errorText(e) });
    return;
  }
  recorder = rec;
  set({ phase: "recording" });
  if (withOverlay) await createOverlay();
}

export async function pauseMeeting(): Promise<string | null> {
  if (!recorder || (st.phase !== "recording" && st.phase !== "paused")) return "No meeting is being recorded.";
  try {
    const paused = await invoke<boolean>("pause_meeting_recording");
    recorder.setPaused(paused);
    set({ phase: paused ? "paused" : "recording" });
    return null;
  } catch (e) {
    set({ error: errorText(e) });
    return errorText(e);
  }
}

export async function stopMeeting(): Promise<string | null> {
  if (!recorder) return "No meeting is being recorded.";
  const rec = recorder;
  recorder = null;
  set({ phase: "stopping" });
  await rec.stop();
  try {
    await invoke("stop_meeting_recording");
  } catch (e) {
    set({ error: errorText(e) });
  }
  set({ phase: "stopped" });
  return null;
}

export async function summarize(): Promise<void> {
  const transcript = joinTranscript(st.chunks);
  const summary = await invoke<MeetingSummary>("summarize_transcript", { transcript });
  set({ summary });
}

// Insights go to the overlay when there is one, and come back to this page with the event;
// without an overlay they are shown here at once.
async function addInsight(i: Insight) {
  const next = [i, ...st.insights].slice(0, 20);
  if (st.overlay) {
    try {
      await invoke("meeting_forward_insights", { insights: next });
      return;
    } catch (e) {
      if (!/Overlay window not found/.test(errorText(e))) throw e;
      set({ overlay: false });
    }
  }
  set({ insights: next });
  relayInsights();
}

export async function quickInsight(typed: string) {
  const context = typed.trim() || st.chunks.filter((c) => c.status === "done").at(-1)?.text || "";
  const r = await invoke<{ suggestion: string; timestamp: number }>("meeting_quick_insight", { request: { context } });
  await addInsight({ title: "Quick insight", text: r.suggestion, timestamp: r.timestamp });
}

export async function screenshotInsight() {
  const image = await invoke<string>("meeting_capture_screenshot");
  const r = await invoke<{ summary: string; insights: { title: string; suggestion: string; timestamp: number }[] }>(
    "meeting_analyze_screenshot", { request: { image, context: "Meeting screenshot analysis" } });
  const first = r.insights[0];
  await addInsight({ title: first?.title ?? "Screenshot", text: first?.suggestion ?? r.summary, timestamp: first?.timestamp ?? Date.now() });
}

export async function createOverlay() {
  try {
    await invoke("meeting_create_overlay");
    set({ overlay: true });
  } catch (e) {
    set({ error: errorText(e) });
  }
}
export async function overlayCommand(name: string) {
  await invoke(name);
  if (name === "meeting_show_overlay") set({ overlay: true });
}

// The overlay window's page asks over the relay; this page owns the capture and answers.
let relay: BroadcastChannel | null = null;
function relayInsights() { relay?.postMessage({ type: "insights", insights: st.insights }); }

function asInsights(v: unknown): Insight[] {
  return Array.isArray(v) ? v.filter((x): x is Insight => !!x && typeof x === "object" && typeof (x as Insight).text === "string") : [];
}

export async function startMeetingListeners() {
  relay = new BroadcastChannel(RELAY);
  relay.onmessage = (e: MessageEvent) => {
    const m = e.data as { type?: string; id?: number; action?: string };
    if (m?.type === "hello") relayInsights();
    if (m?.type === "ask" && (m.action === "pause" || m.action === "stop")) {
      void (m.action === "pause" ? pauseMeeting() : stopMeeting()).then((error) => relay?.postMessage({ type: "answer", id: m.id, error }));
    }
  };
  await listen<unknown>("insights-update", (payload) => {
    set({ insights: asInsights(payload) });
    relayInsights();
  });
}

export async function meetingStatus(): Promise<MeetingStatus> {
  return invoke<MeetingStatus>("get_meeting_status");
}

export const missingText = (e: unknown) => (isMissing(e) ? "not available in this build" : errorText(e));
