// The meeting as the page keeps it across a reload or a restarted page process: the chunk list
// with its texts, the insights and the summary in local storage, and the audio of every chunk
// whose text is not in yet in IndexedDB (for Retry). No token or key is ever written here.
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

export function loadRecord(): MeetingRecord | null {
  try {
    return parseRecord(localStorage.getItem(RECORD_KEY));
  } catch {
    return null;
  }
}

export function saveRecord(r: MeetingRecord) {
  try {
    localStorage.setItem(RECORD_KEY, JSON.stringify(r));
  } catch {
    // A full or refused storage loses only what a reload would bring back.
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

// One request on the audio store; a storage that cannot be used answers undefined.
async function onAudio<T>(mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest<T>): Promise<T | undefined> {
  const d = await openDb();
  if (!d) return undefined;
  return new Promise((resolve) => {
    try {
      const tx = d.transaction(AUDIO, mode);
      const req = work(tx.objectStore(AUDIO));
      tx.oncomplete = () => resolve(req.result);
      tx.onerror = () => resolve(undefined);
      tx.onabort = () => resolve(undefined);
    } catch {
      resolve(undefined);
    }
  });
}

export const keepAudio = (n: number, webm: Uint8Array) => onAudio("readwrite", (s) => s.put(webm, n));
export const dropAudio = (n: number) => onAudio("readwrite", (s) => s.delete(n));
export const clearAudio = () => onAudio("readwrite", (s) => s.clear());
export async function keptAudio(n: number): Promise<Uint8Array | null> {
  const v = await onAudio<unknown>("readonly", (s) => s.get(n));
  return v instanceof Uint8Array ? v : null;
}
