// The meeting: its record in the core, the page's own capture, the chunk transcripts, insights and
// the overlay. Lives outside the views so leaving the view does not end a recording.
import { errorText, invoke, isMissing, listen } from "./bridge";
import { coreText, type ChunkAnswer, type OverlayCommand } from "./core";
import { authToken, transcriptionAccess } from "./auth";
import { storedPrompt } from "./dictation";
import { explainFailure, MIC_OTHER, microphoneFailure } from "./failure";
import { chunkTiming } from "./meetingAudio";
import { newCapture, type MeetingCapture } from "./meetingRecorder";
import { clearAudio, dropAudio, keepAudio, keptAudio, loadRecord, recordsWritten, saveRecord } from "./meetingRecord";
import { options } from "./options";
import { store } from "./store";
import type { Chunk, Insight, MeetingState, MeetingStatus, TranscriptionNews } from "./meetingTypes";

// What the core kept of a chunk's upload for a page that was loaded again meanwhile.

export const RELAY = "corvanta-meeting";
// The microphone's track ended under a meeting: said where the meeting's Stop would answer.
const MIC_ENDED = "The microphone stopped sending sound: the meeting recording stopped, and what was recorded until then is kept.";
const CHUNK_KEY = "corvanta.meeting.chunkSeconds";

export function chunkSeconds(): number {
  const v = Number(localStorage.getItem(CHUNK_KEY));
  return Number.isFinite(v) && v >= 1 && v <= 300 ? v : 15;
}
export function setChunkSeconds(v: number) {
  if (v >= 1 && v <= 300) localStorage.setItem(CHUNK_KEY, String(v));
}

const unrecorded = new Set<number>();  // chunks whose answer the next record written holds
const meetingStore = store<MeetingState>({
  phase: "idle", chunks: [], error: null, insights: [], overlay: false, summary: null, notice: null, core: null,
});
let st = meetingStore.get();
let next = 1;  // the number the next recorded chunk gets
const set = (change: Partial<MeetingState>) => {
  const before = st;
  st = { ...st, ...change };
  meetingStore.set(st);
  if (st.chunks !== before.chunks || st.insights !== before.insights || st.summary !== before.summary) {
    // The core lets a chunk's answer go once the record that holds it is on disk.
    const answered = [...unrecorded];
    unrecorded.clear();
    saveRecord({ chunks: st.chunks, insights: st.insights, summary: st.summary, next }, (why) => {
      recordWritten(why);
      for (const n of answered) {
        if (why) unrecorded.add(n);
        else void invoke("meeting_ack_chunk_answer", { chunkId: `chunk-${n}` }).catch(() => undefined);
      }
    });
  }
  if (st.chunks !== before.chunks) relayTranscription();
  if (st.phase !== before.phase || st.core !== before.core) relayMeeting();
};
// A meeting that can no longer be kept says so once, until a write goes through again; what
// was kept before stays kept.
let unkept = false;
function recordWritten(why: string | null) {
  if (!why) {
    unkept = false;
    return;
  }
  if (unkept) return;
  unkept = true;
  set({ error: `The meeting can no longer be kept on disk: ${why}. What was kept until now stays; free some space to keep the rest.` });
}
const audioUnkept = (why: string) => recordWritten(`a chunk's audio could not be kept (${why})`);

export const meeting = meetingStore.get;
export const watchMeeting = meetingStore.watch;

// The transcript reads in chunk order, whatever order the answers came in.
export function joinTranscript(chunks: Chunk[]): string {
  return [...chunks].sort((a, b) => a.n - b.n).filter((c) => c.status === "done" && c.text.trim())
    .map((c) => c.text.trim()).join(" ");
}

// The chunks whose text is not in the transcript, and the latest reason one failed.
export function transcriptionNews(chunks: Chunk[]): TranscriptionNews {
  const failed = chunks.filter((c) => c.status === "failed");
  const latest = [...failed].sort((a, b) => b.n - a.n)[0];
  return { failed: failed.length, total: chunks.length, reason: latest?.error ?? null };
}

// How many chunks a document written now lacks, in a sentence; null when none.
export function missingChunks(chunks: Chunk[]): string | null {
  const failed = chunks.filter((c) => c.status === "failed").length;
  const pending = chunks.filter((c) => c.status === "transcribing").length;
  if (!failed && !pending) return null;
  const parts = [failed && `${failed} could not be transcribed`, pending && `${pending} ${pending === 1 ? "is" : "are"} still being transcribed`]
    .filter(Boolean).join(" and ");
  return `${failed + pending} of ${chunks.length} ${chunks.length === 1 ? "chunk is" : "chunks are"} missing from this document: ${parts}.`;
}

// The chunks whose text is not in: a new meeting asks before it lets them go.
export const untranscribed = (chunks: Chunk[]) => chunks.filter((c) => c.status !== "done").length;

// What the core's check of the sound server says when it finds no microphone to record from;
// null when it finds one, or this build has no check. A stopped sound server still lets the
// engine open a microphone that never delivers a sample, so the check comes first.
async function microphoneMissing(): Promise<string | null> {
  try {
    const p = await invoke("check_microphone_permission");
    return p.status === "granted" ? null : p.message || MIC_OTHER;
  } catch (e) {
    return isMissing(e) ? null : MIC_OTHER;
  }
}

let recorder: MeetingCapture | null = null;
let generation = 0;  // a new meeting's number: answers for the last one's chunks are not its own
// A page going away ends its calls in flight with the engine's "Load failed"; the core still
// answers them, and keeps the answer for the next page, so such an end is no failure to keep.
let leaving = false;
if (typeof window.addEventListener === "function") {
  for (const e of ["beforeunload", "pagehide"]) {
    window.addEventListener(e, () => {
      if (!leaving) relay?.postMessage({ type: "leaving" });
      leaving = true;
    });
  }
}
const audio = new Map<number, Uint8Array>();  // kept until the chunk's text is in, for Retry
// The chunks' audio being written for Retry, and their uploads: the program waits for them
// before it stops.
const keeping = new Set<Promise<unknown>>();
const sending = new Set<Promise<unknown>>();
function track(into: Set<Promise<unknown>>, p: Promise<unknown>) {
  const held = p.catch(() => undefined).finally(() => into.delete(held));
  into.add(held);
}

// `answered`: the chunk's answer from the core, which keeps it until the record holds it.
function putChunk(c: Chunk, answered = false) {
  if (answered) unrecorded.add(c.n);
  const rest = st.chunks.filter((x) => x.n !== c.n);
  set({ chunks: [...rest, c].sort((a, b) => a.n - b.n) });
}

const NO_AUDIO = "The page was loaded again before this chunk's text came back, and its audio was not kept.";

// Every upload, Retry's too, is one the program waits for before it stops.
function transcribe(n: number): Promise<void> {
  const p = upload(n);
  track(sending, p);
  return p;
}

async function upload(n: number) {
  const gen = generation;
  const webm = audio.get(n) ?? await keptAudio(n);
  if (gen !== generation) return;
  if (!webm) {
    putChunk({ n, status: "failed", text: "", error: NO_AUDIO });
    return;
  }
  audio.set(n, webm);
  putChunk({ n, status: "transcribing", text: "", error: null });
  try {
    const o = options();
    const prompt = await storedPrompt();
    chunkTiming("sent");
    // The bytes go as they are: the bridge carries them as binary, the command sees the array.
    const text = await invoke("meeting_transcribe_audio", {
      audioBlob: webm, chunkId: `chunk-${n}`, authToken: authToken(),
      prompt, hotwords: o.hotwords.trim() || undefined, language: o.language,
    });
    if (gen !== generation) return;
    audio.delete(n);
    void dropAudio(n);
    putChunk({ n, status: "done", text, error: null }, true);
  } catch (e) {
    if (leaving) return;
    if (gen === generation) putChunk({ n, status: "failed", text: "", error: errorText(e) }, true);
  }
}

// A chunk that was in flight when the last page went: the core's kept answer when it has one
// (waiting for an upload still in flight), so nothing answered is sent twice; sent again only
// when the core knows no upload of it (the program was started again meanwhile).
async function settle(n: number) {
  const gen = generation;
  let a: ChunkAnswer;
  try {
    a = await invoke("meeting_take_chunk_answer", { chunkId: `chunk-${n}` });
  } catch {
    a = { status: "none", text: null, error: null };
  }
  if (gen !== generation) return;
  if (a.status === "done") {
    audio.delete(n);
    void dropAudio(n);
    putChunk({ n, status: "done", text: a.text ?? "", error: null }, true);
  } else if (a.status === "failed") {
    putChunk({ n, status: "failed", text: "", error: a.error }, true);
  } else {
    await transcribe(n);
  }
}

export const retryChunk = (n: number) => transcribe(n);
export const retryFailed = () => Promise.all(st.chunks.filter((c) => c.status === "failed").map((c) => transcribe(c.n)));

function newRecorder(chunkSeconds: number, first: number) {
  return newCapture(chunkSeconds, {
    // The audio is kept while it is sent, so a reload meanwhile can send it again.
    chunk: (n, webm) => {
      next = Math.max(next, n + 1);
      audio.set(n, webm);
      track(keeping, keepAudio(n, webm, audioUnkept));
      void transcribe(n);
    },
    failed: (why) => set({ error: why }),
    ended: () => void captureEnded(null),
    // Silence from a live track is the sound going only when the core finds no microphone.
    stalled: async () => {
      const missing = await microphoneMissing();
      if (missing) await captureEnded(missing);
    },
  }, first);
}

// As the meeting's Stop: the audio since the last chunk becomes the last chunk, the core's
// meeting ends, and the page says why.
async function captureEnded(why: string | null) {
  if (st.phase !== "recording" && st.phase !== "paused") return;
  set({ error: why ? `${MIC_ENDED} ${why}` : MIC_ENDED });
  await stopMeeting();
}

// A Start that cannot record changes nothing: the last meeting's chunks, their audio and Retry
// stay. Its untranscribed chunks go only when `dropUntranscribed` says the user agreed.
export async function startMeeting(withOverlay: boolean, chunkSeconds: number, dropUntranscribed = false) {
  if (st.phase !== "idle" && st.phase !== "stopped") return;
  if (untranscribed(st.chunks) && !dropUntranscribed) return;
  const before = st.phase;
  set({ phase: "starting", error: null });
  const missing = await microphoneMissing();
  if (missing) {
    set({ phase: before, error: missing });
    return;
  }
  const rec = newRecorder(chunkSeconds, 1);
  try {
    await rec.start();
  } catch (e) {
    await rec.stop().catch(() => undefined);
    set({ phase: before, error: (await microphoneMissing()) ?? microphoneFailure(e) });
    return;
  }
  try {
    await invoke("start_meeting_recording");
  } catch (e) {
    await rec.stop();
    set({ phase: before, error: errorText(e) });
    return;
  }
  // A new meeting: the last one's chunks, audio and insights are let go. The capture's first
  // chunk is a whole chunk length away.
  generation++;
  audio.clear();
  void clearAudio();
  next = 1;
  recorder = rec;
  set({ phase: "recording", chunks: [], summary: null, insights: [], notice: null });
  if (withOverlay) await createOverlay();
}

// A page loaded while the core records a meeting (a reload, a restarted page process) takes the
// meeting up again: the kept chunks and insights come back, chunks that were in flight take their
// answer from the core, and the capture starts anew with the next chunk number. The audio the last
// page had not yet cut into a chunk went with that page.
export async function resumeMeeting(chunkSeconds: number) {
  const kept = await loadRecord();
  if (kept) {
    next = kept.next;
    set({ chunks: kept.chunks, insights: kept.insights, summary: kept.summary });
  }
  let status: MeetingStatus;
  try {
    status = await meetingStatus();
  } catch {
    return;
  }
  set({ core: status });
  if (!status.is_recording) {
    if (kept && (kept.chunks.length || kept.insights.length)) set({ phase: "stopped" });
  } else {
    set({
      phase: "starting", overlay: status.overlay_visible,
      notice: `The page was loaded again during the meeting: the audio since the last chunk (up to ${chunkSeconds} s) and while it loaded was not recorded.`,
    });
    const rec = newRecorder(chunkSeconds, next);
    const missing = await microphoneMissing();
    try {
      if (missing) throw new Error(missing);
      await rec.start();
      rec.setPaused(status.is_paused);
      recorder = rec;
      set({ phase: status.is_paused ? "paused" : "recording" });
    } catch (e) {
      await rec.stop().catch(() => undefined);
      set({ phase: "unheard", error: missing ?? microphoneFailure(e) });
    }
  }
  for (const c of st.chunks) if (c.status === "transcribing") void settle(c.n);
}

export async function pauseMeeting(): Promise<string | null> {
  if (st.phase !== "recording" && st.phase !== "paused") return "No meeting is being recorded.";
  try {
    const paused = await invoke("pause_meeting_recording");
    recorder?.setPaused(paused);
    set({ phase: paused ? "paused" : "recording" });
    return null;
  } catch (e) {
    set({ error: errorText(e) });
    return errorText(e);
  }
}

let stopping: Promise<unknown> = Promise.resolve();
export function stopMeeting(): Promise<string | null> {
  if (st.phase !== "recording" && st.phase !== "paused" && st.phase !== "unheard") return Promise.resolve("No meeting is being recorded.");
  const done = endCapture();
  stopping = done;
  return done;
}

async function endCapture(): Promise<string | null> {
  const rec = recorder;
  recorder = null;
  set({ phase: "stopping" });
  await rec?.stop();
  try {
    await invoke("stop_meeting_recording");
  } catch (e) {
    set({ error: errorText(e) });
  }
  set({ phase: "stopped" });
  return null;
}

// Before the program stops: the meeting ends as its Stop would, its last chunk's audio is kept
// for Retry at the next start, and the chunks on their way get up to `sendMs` to come back.
export async function finishMeeting(sendMs: number): Promise<void> {
  if (st.phase === "recording" || st.phase === "paused" || st.phase === "unheard") await stopMeeting();
  else await stopping;
  await Promise.all([...keeping]);
  let timer = 0;
  await Promise.race([Promise.all([...sending]), new Promise((r) => { timer = window.setTimeout(r, sendMs); })]);
  window.clearTimeout(timer);
  await recordsWritten();
}

// Whether stopping now has anything of the meeting's to finish.
export const meetingBusy = () => st.phase === "recording" || st.phase === "paused" || st.phase === "unheard"
  || st.phase === "stopping" || keeping.size > 0 || sending.size > 0;

export async function summarize(): Promise<void> {
  const transcript = joinTranscript(st.chunks);
  const summary = await invoke("summarize_transcript", { transcript });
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
      if (!coreText("noOverlay", errorText(e))) throw e;
      set({ overlay: false });
    }
  }
  set({ insights: next });
  relayInsights();
}

// The context is what was typed, else the latest chunk's text; with neither, the answer's empty
// "Context:" at its end is left off.
export async function quickInsight(typed: string) {
  const context = typed.trim() || st.chunks.filter((c) => c.status === "done" && c.text.trim()).at(-1)?.text.trim() || "";
  const r = await invoke("meeting_quick_insight", { request: { context } });
  const text = context ? r.suggestion : r.suggestion.replace(/\s*Context:\s*$/, "");
  await addInsight({ title: "Quick insight", text, timestamp: r.timestamp });
}

export async function screenshotInsight() {
  const image = await invoke("meeting_capture_screenshot");
  const r = await invoke(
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
export async function overlayCommand(name: OverlayCommand) {
  await invoke(name);
  if (name === "meeting_show_overlay") set({ overlay: true });
}

// The overlay window's page asks over the relay; this page owns the capture and answers.
let relay: BroadcastChannel | null = null;
function relayInsights() { relay?.postMessage({ type: "insights", insights: st.insights }); }
// The core's record as its event brought it, and what this page's capture is doing, which the
// record alone cannot say (whether sound is heard).
function relayMeeting() { relay?.postMessage({ type: "meeting", phase: st.phase, status: st.core }); }
// The reason goes over in words, as the overlay has room for one line.
function relayTranscription() {
  const news = transcriptionNews(st.chunks);
  const reason = news.reason && explainFailure(news.reason, transcriptionAccess()).sentence;
  relay?.postMessage({ type: "transcription", news: { ...news, reason } });
}

function asInsights(v: unknown): Insight[] {
  return Array.isArray(v) ? v.filter((x): x is Insight => !!x && typeof x === "object" && typeof (x as Insight).text === "string") : [];
}

export async function startMeetingListeners() {
  relay = new BroadcastChannel(RELAY);
  relay.onmessage = (e: MessageEvent) => {
    const m = e.data as { type?: string; id?: number; action?: string };
    if (m?.type === "hello") { relayMeeting(); relayInsights(); relayTranscription(); }
    if (m?.type === "ask" && (m.action === "pause" || m.action === "stop")) {
      void (m.action === "pause" ? pauseMeeting() : stopMeeting()).then((error) => relay?.postMessage({ type: "answer", id: m.id, error }));
    }
  };
  await listen("insights-update", (payload) => {
    set({ insights: asInsights(payload) });
    relayInsights();
  });
  await listen("meeting-status", (core) => set({ core }));
  void resumeMeeting(chunkSeconds());
}

export async function meetingStatus(): Promise<MeetingStatus> {
  return invoke("get_meeting_status");
}

export const missingText = (e: unknown) => (isMissing(e) ? "not available in this build" : errorText(e));
