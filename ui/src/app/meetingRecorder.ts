// Meeting audio from the engine's own recorder, where it can give Opus: its packets, taken out of
// the fragmented MP4 it writes, are cut into chunks of a set length and each written as a complete
// WebM file, without decoding. The engine does the capture and the encoding in its own threads, so
// the page runs no audio context for the whole meeting. Where the recorder cannot give Opus, the
// audio-context capture records instead.
import { ArrayBufferTarget, Muxer } from "webm-muxer";
import { MeetingRecorder, SAMPLE_RATE, chunkTiming, opusHead, packetSamples, watchTrackEnd, type RecorderEvents } from "./meetingAudio";

export const RECORDER_TYPE = "audio/mp4;codecs=opus";
const BITRATE = 32000;
const SLICE_MS = 1000;     // the recorder hands over what it has written this often
const PROBE_MS = 10;       // how often start asks for the file's head, until the audio flows
const WARM_MS = 10000;     // how long start waits for the microphone's first audio
const HELD_MS = 80;        // the capture's delay before the engine's recorder, at most
// The engine keeps the track live when the sound server goes: audio missing for a slice and a
// half is looked into.
const STALL_MS = 1500;
const STALL_CHECK_MS = 250;
const DRAIN_MS = 1500;     // how long stop waits for the audio up to the stop to be handed over
const MIC: MediaStreamConstraints = {
  audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false }, video: false,
};

export interface OpusPacket { data: Uint8Array; samples: number }
export interface OpusTrack { channels: number; preSkip: number }

interface Box { type: string; start: number; end: number }  // start: the payload, after the header
function* boxes(b: Uint8Array, from: number, to: number): Generator<Box> {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  for (let at = from; at + 8 <= to;) {
    let size = v.getUint32(at);
    let head = 8;
    if (size === 1) { size = Number(v.getBigUint64(at + 8)); head = 16; }
    if (size < head || at + size > to) return;
    yield { type: String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]), start: at + head, end: at + size };
    at += size;
  }
}
const child = (b: Uint8Array, box: Box, path: string[]): Box | null => {
  let cur: Box | null = box;
  for (const t of path) {
    let found: Box | null = null;
    for (const c of boxes(b, cur.start, cur.end)) if (c.type === t) { found = c; break; }
    if (!found) return null;
    cur = found;
  }
  return cur;
};

const DEFAULT_PRESKIP = 312;       // libopus's lookahead at 48 kHz
const MAX_PRESKIP = (SAMPLE_RATE * 80) / 1000;
// The Opus box of the MP4 head: version, channels, pre-skip, input rate, gain, mapping. The file
// format wants it big-endian, as the Ogg header's fields are not; this engine writes it
// little-endian. The input rate, a real rate in one order only, tells which. Null for a box that
// reads as neither or asks for more pre-skip than an encoder's lookahead can be.
export function readDops(box: Uint8Array): OpusTrack | null {
  if (box.length < 11 || box[0] !== 0) return null;
  const v = new DataView(box.buffer, box.byteOffset, box.byteLength);
  const rate = (little: boolean) => v.getUint32(4, little);
  const plausible = (r: number) => r >= 8000 && r <= 384000;
  const little = !plausible(rate(false)) && plausible(rate(true));
  if (!little && !plausible(rate(false))) return null;
  const channels = box[1];
  const preSkip = v.getUint16(2, little);
  if (channels < 1 || channels > 2 || preSkip > MAX_PRESKIP) return null;
  return { channels, preSkip };
}

interface Fragment { time: number; sizes: number[]; durations: number[]; offset: number | null; at: number; end: number }

// Reads the recorder's fragmented MP4 as it arrives, in pieces cut anywhere, and gives the Opus
// packets in order. What this engine writes has a few quirks it copes with: the file head twice,
// and a fragment's header written again before its data (the last header before the data holds).
// A fragment that starts before what was given already is given only from there on.
export class Fmp4Reader {
  track: OpusTrack | null = null;
  private buf = new Uint8Array(0);
  private pos = 0;              // stream offset of buf[0]
  private moof: Fragment | null = null;
  private next = 0;             // decode time given out so far
  private defaultDuration = 0;
  private defaultSize = 0;

  push(bytes: Uint8Array): OpusPacket[] {
    const joined = new Uint8Array(this.buf.length + bytes.length);
    joined.set(this.buf);
    joined.set(bytes, this.buf.length);
    const out: OpusPacket[] = [];
    let used = 0;
    for (const box of boxes(joined, 0, joined.length)) {
      if (box.type === "moov") this.head(joined, box);
      else if (box.type === "moof") this.moof = this.fragment(joined, box);
      else if (box.type === "mdat" && this.moof) {
        this.packets(joined, box, this.moof, out);
        this.moof = null;
      }
      used = box.end;
    }
    // Only the boxes not yet complete are kept.
    this.buf = joined.slice(used);
    this.pos += used;
    return out;
  }

  private head(b: Uint8Array, moov: Box) {
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const stsd = child(b, moov, ["trak", "mdia", "minf", "stbl", "stsd"]);
    // stsd: version/flags, count, then the sample entry: 8 bytes of box header, 28 of audio entry.
    if (stsd && stsd.end >= stsd.start + 8 + 8 + 28) {
      const entry = { type: "Opus", start: stsd.start + 8 + 8 + 28, end: stsd.end };
      const dops = child(b, entry, ["dOps"]);
      // A box that cannot be read: the entry's own channel count and the usual lookahead.
      const channels = Math.min(2, Math.max(1, v.getUint16(stsd.start + 8 + 8 + 16)));
      if (dops) this.track = readDops(b.subarray(dops.start, dops.end)) ?? { channels, preSkip: DEFAULT_PRESKIP };
    }
    const trex = child(b, moov, ["mvex", "trex"]);
    if (trex) {
      this.defaultDuration = v.getUint32(trex.start + 12);
      this.defaultSize = v.getUint32(trex.start + 16);
    }
  }

  private fragment(b: Uint8Array, moof: Box): Fragment | null {
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const traf = child(b, moof, ["traf"]);
    const tfhd = traf && child(b, traf, ["tfhd"]);
    const trun = traf && child(b, traf, ["trun"]);
    if (!traf || !tfhd || !trun) return null;
    const hf = v.getUint32(tfhd.start) & 0xffffff;
    let p = tfhd.start + 8;
    if (hf & 0x1) p += 8;   // base data offset: not written by this recorder, read as from the header
    if (hf & 0x2) p += 4;
    let duration = this.defaultDuration;
    let size = this.defaultSize;
    if (hf & 0x8) { duration = v.getUint32(p); p += 4; }
    if (hf & 0x10) { size = v.getUint32(p); p += 4; }
    const tfdt = child(b, traf, ["tfdt"]);
    const time = !tfdt ? this.next : b[tfdt.start] === 1 ? Number(v.getBigUint64(tfdt.start + 4)) : v.getUint32(tfdt.start + 4);
    const rf = v.getUint32(trun.start) & 0xffffff;
    const n = v.getUint32(trun.start + 4);
    p = trun.start + 8;
    let offset: number | null = null;
    if (rf & 0x1) { offset = v.getInt32(p); p += 4; }
    if (rf & 0x4) p += 4;
    const sizes: number[] = [];
    const durations: number[] = [];
    for (let i = 0; i < n && p <= trun.end; i++) {
      durations.push(rf & 0x100 ? v.getUint32(p) : duration); if (rf & 0x100) p += 4;
      sizes.push(rf & 0x200 ? v.getUint32(p) : size); if (rf & 0x200) p += 4;
      if (rf & 0x400) p += 4;
      if (rf & 0x800) p += 4;
    }
    return { time, sizes, durations, offset, at: this.pos + moof.start - 8, end: this.pos + moof.end };
  }

  private packets(b: Uint8Array, mdat: Box, f: Fragment, out: OpusPacket[]) {
    // The data offset counts from the fragment's header; where it misses this data box, the
    // samples are read from the box's start.
    const payload = this.pos + mdat.start;
    let at = f.offset !== null && f.at + f.offset >= payload && f.at + f.offset < this.pos + mdat.end
      ? f.at + f.offset - this.pos : mdat.start;
    let time = f.time;
    for (let i = 0; i < f.sizes.length; i++) {
      const end = at + f.sizes[i];
      if (end > mdat.end) break;
      const data = b.slice(at, end);
      at = end;
      const d = f.durations[i];
      if (time + d <= this.next) { time += d; continue; }  // given already
      time += d;
      this.next = time;
      out.push({ data, samples: packetSamples(data) || d });
    }
  }
}

// Writes Opus packets, in order, as one WebM file with one Opus track; block times follow the
// packets' lengths.
export function muxWebm(packets: OpusPacket[], track: OpusTrack): Uint8Array {
  const muxer = new Muxer({
    target: new ArrayBufferTarget(),
    audio: { codec: "A_OPUS", numberOfChannels: track.channels, sampleRate: SAMPLE_RATE },
  });
  let written = 0;
  packets.forEach((p, i) => {
    const meta: EncodedAudioChunkMetadata | undefined = i ? undefined : {
      decoderConfig: { codec: "opus", sampleRate: SAMPLE_RATE, numberOfChannels: track.channels, description: opusHead(track.channels, track.preSkip) },
    };
    muxer.addAudioChunkRaw(p.data, "key", Math.round((written * 1e6) / SAMPLE_RATE), meta);
    written += p.samples;
  });
  muxer.finalize();
  return new Uint8Array(muxer.target.buffer);
}

// Cuts packets into chunks: chunk k ends at the first packet boundary at or past k chunk lengths
// of recorded audio, so no chunk is off by more than a packet and the error does not add up.
export class PacketChunker {
  private pending: OpusPacket[] = [];
  private recorded = 0;
  private boundary: number;

  constructor(private size: number, private cut: (packets: OpusPacket[]) => void) {
    this.boundary = size;
  }

  take(p: OpusPacket) {
    this.pending.push(p);
    this.recorded += p.samples;
    if (this.recorded < this.boundary) return;
    while (this.recorded >= this.boundary) this.boundary += this.size;
    this.flush();
  }

  flush() {
    if (!this.pending.length) return;
    const packets = this.pending;
    this.pending = [];
    this.cut(packets);
  }
}

// One run of the engine's recorder over the microphone stream: from the start, or from a resume.
class Session {
  readonly reader = new Fmp4Reader();
  private readonly rec: MediaRecorder;
  private chain: Promise<void> = Promise.resolve();
  private ended: Promise<void>;
  private samples = 0;        // handed over so far
  private read = 0;           // read from the file so far, those after the stop too
  private first = Infinity;   // the latest the first sample can have been taken
  private limit = Infinity;   // the samples up to the stop, once stop is asked
  private began = 0;          // the last probe that found no audio

  constructor(stream: MediaStream, take: (p: OpusPacket, track: OpusTrack) => void, failed: (why: string) => void) {
    this.rec = new MediaRecorder(stream, { mimeType: RECORDER_TYPE, audioBitsPerSecond: BITRATE });
    // Pieces are read in the order they came, though reading each is asynchronous.
    this.rec.ondataavailable = (e) => {
      if (!e.data.size) return;
      this.chain = this.chain.then(async () => {
        const packets = this.reader.push(new Uint8Array(await e.data.arrayBuffer()));
        // What the file holds was all taken before now: its first sample no later than this.
        for (const p of packets) this.read += p.samples;
        if (packets.length) this.first = Math.min(this.first, performance.now() - (this.read / SAMPLE_RATE) * 1000);
        for (const p of packets) {
          if (this.samples >= this.limit) break;  // recorded while stop waited: after the stop
          this.samples += p.samples;
          take(p, this.reader.track!);
        }
      }).catch((err) => failed(`The recording could not be read: ${String(err)}`));
    };
    this.ended = new Promise((done) => { this.rec.onstop = () => done(); });
    this.rec.onerror = () => failed("The recording stopped with an error in the web view.");
  }

  // Resolves once the microphone's audio reaches the recorder, which writes the file's head then:
  // a microphone just opened gives nothing for up to a few seconds, and the meeting starts when
  // its audio does.
  // Gives the time of the last probe that found no audio yet: the recording's start.
  async start(): Promise<number> {
    this.rec.start(SLICE_MS);
    const until = performance.now() + WARM_MS;
    let before = performance.now();
    while (!this.reader.track && performance.now() < until && this.rec.state === "recording") {
      await new Promise((d) => window.setTimeout(d, PROBE_MS));
      if (this.reader.track) break;
      before = performance.now();
      if (this.rec.state === "recording") this.rec.requestData();
      await this.chain;
    }
    this.began = before;
    return before;
  }

  async stop(): Promise<void> {
    // The engine's stop drops what its encoder still holds: ask for the audio up to now first.
    // The first sample's time is known only as a bound late by the capture's delay (the last
    // probe without audio, or what the file held by when it came), so what follows the stop by
    // up to that much is kept as well. The file opens with the encoder's lookahead, and what it
    // holds at any moment lags the audio taken by as much again.
    const lookahead = (this.reader.track?.preSkip ?? DEFAULT_PRESKIP) / SAMPLE_RATE;
    const start = Math.min(this.first - lookahead * 1000, this.began);
    const want = ((performance.now() - start + HELD_MS) / 1000 + lookahead) * SAMPLE_RATE;
    this.limit = want;
    const until = performance.now() + DRAIN_MS;
    while (this.rec.state === "recording" && this.reader.track && this.samples < want && performance.now() < until) {
      this.rec.requestData();
      await new Promise((d) => window.setTimeout(d, PROBE_MS));
      await this.chain;
    }
    if (this.rec.state !== "inactive") this.rec.stop();
    await this.ended;
    await this.chain;
  }
}

// The capture through the engine's recorder. A pause ends the recorder's run (the engine writes
// silence while its own recorder is paused) and a resume starts another on the same microphone
// stream; nothing is recorded in between. Stop sends what is left. Chunks are numbered from `first` on.
export class EngineRecorder {
  private stream: MediaStream | null = null;
  private session: Session | null = null;
  private chunker: PacketChunker;
  private track: OpusTrack | null = null;
  private leadIn = true;      // the next chunk holds the encoder's lead-in
  private next: number;
  private turn: Promise<void> = Promise.resolve();  // pause, resume and stop, one after the other
  private unwatch = () => {};
  private lastAudio = 0;
  private asking = false;
  private flowTimer: number | undefined;

  constructor(chunkSeconds: number, private on: RecorderEvents, first = 1) {
    this.next = first;
    const size = Math.max(1, Math.round(chunkSeconds * SAMPLE_RATE));
    this.chunker = new PacketChunker(size, (packets) => this.write(packets));
  }

  get nextChunk() { return this.next; }

  async start(): Promise<void> {
    if (!navigator.mediaDevices?.getUserMedia) throw new DOMException("no media devices", "NotFoundError");
    this.stream = await navigator.mediaDevices.getUserMedia(MIC);
    this.unwatch = watchTrackEnd(this.stream, this.on);
    const began = await this.begin();
    this.flowTimer = window.setInterval(() => this.checkFlow(), STALL_CHECK_MS);
    performance.mark("meeting audio started", { startTime: began });  // user timing, for the tests and the benchmark
  }

  private checkFlow() {
    if (!this.session || this.asking || performance.now() - this.lastAudio < STALL_MS) return;
    this.asking = true;
    void (this.on.stalled?.() ?? Promise.resolve()).finally(() => {
      this.asking = false;
      this.lastAudio = performance.now();  // asked again a while later, if still nothing comes
    });
  }

  private begin(): Promise<number> {
    this.lastAudio = performance.now();
    const s = new Session(this.stream!, (p, track) => this.take(p, track), (why) => this.on.failed(why));
    this.session = s;
    return s.start();
  }

  private take(p: OpusPacket, track: OpusTrack) {
    // The encoder's lead-in is skipped once, at the meeting's start; later runs join on.
    if (!this.track) this.track = track;
    this.lastAudio = performance.now();
    this.chunker.take(p);
  }

  private write(packets: OpusPacket[]) {
    const n = this.next++;
    const track = this.track!;
    const t0 = performance.now();
    try {
      const webm = muxWebm(packets, { channels: track.channels, preSkip: this.leadIn ? track.preSkip : 0 });
      this.leadIn = false;
      chunkTiming("encoded", t0);
      this.on.chunk(n, webm);
    } catch (e) {
      this.on.failed(`Chunk ${n} could not be written: ${String(e)}`);
    }
  }

  setPaused(paused: boolean) {
    this.turn = this.turn.then(async () => {
      if (!this.stream) return;
      if (paused && this.session) {
        const s = this.session;
        this.session = null;
        await s.stop();
      } else if (!paused && !this.session) {
        await this.begin();
      }
    }).catch((e) => this.on.failed(`The recording could not be resumed: ${String(e)}`));
  }

  async stop(): Promise<void> {
    this.unwatch();
    window.clearInterval(this.flowTimer);
    await this.turn;
    const s = this.session;
    this.session = null;
    performance.mark("meeting audio stopped");
    await s?.stop();
    this.stream?.getTracks().forEach((t) => t.stop());
    this.stream = null;
    if (this.track) this.chunker.flush();
  }
}

export type MeetingCapture = Pick<MeetingRecorder, "nextChunk" | "start" | "setPaused" | "stop">;

export const recorderCanServe = () => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(RECORDER_TYPE);

// Chosen at Start: the engine's recorder where it can give Opus, else the audio-context capture.
export function newCapture(chunkSeconds: number, on: RecorderEvents, first = 1): MeetingCapture {
  return recorderCanServe() ? new EngineRecorder(chunkSeconds, on, first) : new MeetingRecorder(chunkSeconds, on, first);
}
