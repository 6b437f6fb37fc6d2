// The meeting as the page keeps it across a reload, a restarted page process or the program's
// crash: the chunk list with its texts, the insights and the summary in the core's data folder
// (and the page's local storage), and the audio of every chunk
// whose text is not in yet in IndexedDB (for Retry). No token or key is ever written here.
import { errorText, invoke, isMissing } from "./bridge";
import type { Chunk, Insight, MeetingSummary } from "./meetingTypes";

const RECORD_KEY = "corvanta.meeting.record";
const DB = "corvanta-meeting";
const AUDIO = "audio";

export interface MeetingRecord {
  chunks: Chunk[];
  insights: Insight[];
  summary: MeetingSummary | null;
  next: number;           // the number of the next chunk
}

const isChunk = (c: unknown): c is Chunk => {
  const x = c as Chunk;
  return !!x && typeof x === "object" && Number.isInteger(x.n) && x.n > 0 && typeof x.text === "string"
    && (x.status === "transcribing" || x.status === "done" || x.status === "failed")
    && (x.error === null || typeof x.error === "string");
};
const isInsight = (i: unknown): i is Insight => {
  const x = i as Insight;
  return !!x && typeof x === "object" && typeof x.title === "string" && typeof x.text === "string" && typeof x.timestamp === "number";
};
const isSummary = (s: unknown): s is MeetingSummary => {
  const x = s as MeetingSummary;
  const texts = (v: unknown) => Array.isArray(v) && v.every((t) => typeof t === "string");
  return !!x && typeof x === "object" && typeof x.summary === "string" && texts(x.key_topics) && texts(x.action_items);
};

// What was kept, with anything malformed left out; null when nothing (readable) was kept.
export function parseRecord(text: string | null): MeetingRecord | null {
  if (!text) return null;
  let v: Partial<MeetingRecord>;
  try {
    v = JSON.parse(text) as Partial<MeetingRecord>;
  } catch {
    return null;
  }
  if (!v || typeof v !== "object") return null;
  const chunks = Array.isArray(v.chunks) ? v.chunks.filter(isChunk) : [];
  const last = chunks.reduce((m, c) => Math.max(m, c.n), 0);
  return {
    chunks,
    insights: Array.isArray(v.insights) ? v.insights.filter(isInsight) : [],
    summary: isSummary(v.summary) ? v.summary : null,
    next: Number.isInteger(v.next) && (v.next as number) > last ? (v.next as number) : last + 1,
  };
}

// The core's copy, in the data folder, outlives a crash of the program; the page's own storage
// stands in for a build without it.
export async function loadRecord(): Promise<MeetingRecord | null> {
  try {
    const kept = parseRecord(await invoke("meeting_load_record"));
    if (kept) return kept;
  } catch {
    // none kept by the core: the page's own copy
  }
  try {
    return parseRecord(localStorage.getItem(RECORD_KEY));
  } catch {
    return null;
  }
}

// Records are written one at a time, the newest last (one waiting is replaced by a newer one);
// `written` hears the outcome of the write that holds `r`: null, or why the record could not be
// kept (the last one kept stays).
let writing = false;
let drained: Promise<void> = Promise.resolve();
let waiting: { text: string; written: ((why: string | null) => void)[] } | null = null;
export function saveRecord(r: MeetingRecord, written: (why: string | null) => void) {
  waiting = { text: JSON.stringify(r), written: [...(waiting?.written ?? []), written] };
  if (writing) return;
  writing = true;
  drained = (async () => {
    while (waiting) {
      const w = waiting;
      waiting = null;
      const why = await writeRecord(w.text);
      for (const f of w.written) f(why);
    }
    writing = false;
  })();
}

// Settles once every record handed to saveRecord until now is written, or failed to be.
export const recordsWritten = () => drained;


async function writeRecord(text: string): Promise<string | null> {
  try {
    localStorage.setItem(RECORD_KEY, text);
  } catch {
    // the core's copy is the one that counts
  }
  try {
    await invoke("meeting_save_record", { record: text });
    return null;
  } catch (e) {
    return isMissing(e) ? null : errorText(e);
  }
}

let db: Promise<IDBDatabase | null> | null = null;
function openDb(): Promise<IDBDatabase | null> {
  db ??= new Promise((resolve) => {
    try {
      const req = indexedDB.open(DB, 1);
      req.onupgradeneeded = () => req.result.createObjectStore(AUDIO);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return db;
}

// One request on the audio store; a storage that cannot be used answers undefined. `failed`
// hears why a request that was made failed.
async function onAudio<T>(mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest<T>,
  failed?: (why: string) => void): Promise<T | undefined> {
  const d = await openDb();
  if (!d) return undefined;
  return new Promise((resolve) => {
    const fail = (e: unknown) => {
      failed?.(e instanceof DOMException || e instanceof Error ? e.message || e.name : String(e));
      resolve(undefined);
    };
    try {
      const tx = d.transaction(AUDIO, mode);
      const req = work(tx.objectStore(AUDIO));
      tx.oncomplete = () => resolve(req.result);
      tx.onerror = () => fail(tx.error ?? req.error ?? "the write failed");
      tx.onabort = () => fail(tx.error ?? "the write was aborted");
    } catch (e) {
      fail(e);
    }
  });
}

export const keepAudio = (n: number, webm: Uint8Array, failed: (why: string) => void) =>
  onAudio("readwrite", (s) => s.put(webm, n), failed);
export const dropAudio = (n: number) => onAudio("readwrite", (s) => s.delete(n));
export const clearAudio = () => onAudio("readwrite", (s) => s.clear());
export async function keptAudio(n: number): Promise<Uint8Array | null> {
  const v = await onAudio<unknown>("readonly", (s) => s.get(n));
  return v instanceof Uint8Array ? v : null;
}
