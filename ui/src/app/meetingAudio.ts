// Meeting audio recorded in the page: the microphone at 48 kHz through an audio worklet that hands
// over blocks of samples, cut into chunks of a set length, each encoded to Opus and written as a
// complete WebM file of its own.
import { ArrayBufferTarget, Muxer } from "webm-muxer";
import { CAPTURE_PROCESSOR, type CaptureCommand, type CaptureMessage } from "../modules/captureProcessor";

export const SAMPLE_RATE = 48000;
const BLOCK = SAMPLE_RATE / 4;  // samples per block the audio thread hands over (4 messages a second)
const FRAME = 960;           // Opus frame at 48 kHz (20 ms)
const FLUSH_MS = 1000;       // how long stop waits for the audio thread's last samples
// The one script file of the page origin that holds the capture processor (and the document writer).
export const MEETING_MODULE = "/assets/MeetingDocumentService-B3P701aR.js";

// The Opus identification header that WebM keeps as the track's codec data, for encoders that
// give none: version 1, one channel, 312 samples of pre-skip, 48 kHz, no gain, mapping 0.
export function opusHead(channels = 1, preSkip = 312): Uint8Array {
  const h = new Uint8Array(19);
  h.set(new TextEncoder().encode("OpusHead"), 0);
  const v = new DataView(h.buffer);
  v.setUint8(8, 1);
  v.setUint8(9, channels);
  v.setUint16(10, preSkip, true);
  v.setUint32(12, SAMPLE_RATE, true);
  v.setInt16(16, 0, true);
  v.setUint8(18, 0);
  return h;
}

// Samples (at 48 kHz) an Opus packet decodes to, from its table-of-contents byte.
export function packetSamples(p: Uint8Array): number {
  if (!p.length) return 0;
  const config = p[0] >> 3;
  const frame = config < 12 ? [480, 960, 1920, 2880][config & 3]
    : config < 16 ? [480, 960][config & 1]
      : [120, 240, 480, 960][config & 3];
  const code = p[0] & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : (p[1] ?? 0) & 0x3f;
  return frame * frames;
}

// Encodes mono samples at 48 kHz into one WebM file with one Opus track. Block times follow the
// packets' own lengths, whatever timestamps and durations the encoder gives back (this engine's
// encoder gives each packet the duration of the whole input it came from).
export async function encodeWebm(samples: Float32Array<ArrayBuffer>): Promise<Uint8Array> {
  const muxer = new Muxer({
    target: new ArrayBufferTarget(),
    audio: { codec: "A_OPUS", numberOfChannels: 1, sampleRate: SAMPLE_RATE },
  });
  let failure: unknown = null;
  let written = 0;   // samples covered by the blocks written so far
  let first = true;
  const encoder = new AudioEncoder({
    output: (chunk, meta) => {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      const frames = packetSamples(data) || FRAME;
      const timestamp = Math.round((written * 1e6) / SAMPLE_RATE);
      written += frames;
      let m: EncodedAudioChunkMetadata | undefined = meta;
      if (first) {
        const description = meta?.decoderConfig?.description ?? opusHead();
        m = { decoderConfig: { codec: "opus", sampleRate: SAMPLE_RATE, numberOfChannels: 1, description } };
        first = false;
      }
      muxer.addAudioChunkRaw(data, chunk.type, timestamp, m);
    },
    error: (e) => { failure = e; },
  });
  encoder.configure({ codec: "opus", sampleRate: SAMPLE_RATE, numberOfChannels: 1, bitrate: 32000 });
  for (let at = 0; at < samples.length; at += SAMPLE_RATE) {
    const part = samples.subarray(at, Math.min(samples.length, at + SAMPLE_RATE));
    const data = new AudioData({
      format: "f32-planar", sampleRate: SAMPLE_RATE, numberOfChannels: 1, numberOfFrames: part.length,
      timestamp: Math.round((at * 1e6) / SAMPLE_RATE), data: part,
    });
    encoder.encode(data);
    data.close();  // the engine's copy of the samples goes now, not when the page's garbage is collected
  }
  await encoder.flush();
  encoder.close();
  if (failure) throw failure;
  muxer.finalize();
  return new Uint8Array(muxer.target.buffer);
}

// User timing of the latest chunk, for the benchmark: a mark, or a measure from `start`. Each takes
// the last one's place, as the engine keeps every entry for the page's life.
export function chunkTiming(what: "encoded" | "sent", start?: number) {
  const name = `meeting chunk ${what}`;
  if (start === undefined) {
    performance.clearMarks(name);
    performance.mark(name);
  } else {
    performance.clearMeasures(name);
    performance.measure(name, { start });
  }
}

export interface RecorderEvents {
  chunk: (n: number, webm: Uint8Array) => void;
  failed: (why: string) => void;
  // The microphone's track ended under the capture (its device or the sound server went away).
  ended?: () => void;
  // No audio came for a while, though the track is live: whoever listens finds out why.
  stalled?: () => Promise<void>;
}

// Tells `on.ended` once when the stream's audio track ends by itself; a stop of our own is no end.
export function watchTrackEnd(stream: MediaStream, on: RecorderEvents): () => void {
  const tracks = stream.getAudioTracks();
  let told = false;
  const end = () => { if (!told) { told = true; on.ended?.(); } };
  for (const t of tracks) t.addEventListener("ended", end);
  return () => { told = true; for (const t of tracks) t.removeEventListener("ended", end); };
}

// Takes `n` samples off the front of `parts` (which hold at least that many) as one array.
export function takeSamples(parts: Float32Array[], n: number): Float32Array<ArrayBuffer> {
  const out = new Float32Array(n);
  let at = 0;
  while (at < n) {
    const p = parts[0];
    const k = Math.min(p.length, n - at);
    out.set(p.subarray(0, k), at);
    at += k;
    if (k === p.length) parts.shift();
    else parts[0] = p.subarray(k);
  }
  return out;
}

// The capture itself. The microphone's own echo cancellation, noise suppression and gain control
// are off: the recording is for transcription, and each would cost CPU for the whole meeting.
// Nothing plays to the output. Samples taken while paused are dropped, so no chunk forms then;
// stop sends what is left. Chunks are numbered from `first` on.
export class MeetingRecorder {
  private ctx: AudioContext | null = null;
  private stream: MediaStream | null = null;
  private node: AudioWorkletNode | null = null;
  private parts: Float32Array[] = [];
  private have = 0;
  private next: number;
  private flushed: (() => void) | null = null;
  private unwatch = () => {};

  constructor(private chunkSeconds: number, private on: RecorderEvents, first = 1) {
    this.next = first;
  }

  get nextChunk() { return this.next; }

  async start(): Promise<void> {
    if (!navigator.mediaDevices?.getUserMedia) throw new DOMException("no media devices", "NotFoundError");
    if (typeof AudioEncoder === "undefined") throw new Error("no audio encoder");
    this.stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false }, video: false,
    });
    this.unwatch = watchTrackEnd(this.stream, this.on);
    this.ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
    await this.ctx.resume();  // it starts suspended without a gesture
    await this.ctx.audioWorklet.addModule(MEETING_MODULE);
    const source = this.ctx.createMediaStreamSource(this.stream);
    // No outputs: the worklet runs without being connected to the speakers.
    this.node = new AudioWorkletNode(this.ctx, CAPTURE_PROCESSOR, {
      numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1, channelCountMode: "explicit",
      processorOptions: { blockSamples: BLOCK },
    });
    this.node.port.onmessage = (e: MessageEvent<CaptureMessage>) => {
      if ("block" in e.data) this.take(e.data.block);
      else this.flushed?.();
    };
    source.connect(this.node);
    performance.mark("meeting audio started");  // user timing, for the tests and the benchmark
  }

  private command(c: CaptureCommand) { this.node?.port.postMessage(c); }

  setPaused(paused: boolean) { this.command({ paused }); }

  private take(block: Float32Array) {
    this.parts.push(block);
    this.have += block.length;
    const size = Math.max(1, Math.round(this.chunkSeconds * SAMPLE_RATE));
    while (this.have >= size) this.cut(size);
  }

  private cut(size: number) {
    if (!size) return;
    const all = takeSamples(this.parts, size);
    this.have -= size;
    const n = this.next++;
    const t0 = performance.now();
    encodeWebm(all).then((webm) => {
      chunkTiming("encoded", t0);
      this.on.chunk(n, webm);
    }, (e) => this.on.failed(`Chunk ${n} could not be encoded: ${String(e)}`));
  }

  async stop(): Promise<void> {
    this.unwatch();
    if (this.node) {
      // The audio thread's part-filled block is the end of the last chunk.
      await new Promise<void>((done) => {
        const timer = window.setTimeout(done, FLUSH_MS);
        this.flushed = () => { window.clearTimeout(timer); done(); };
        this.command({ flush: true });
        performance.mark("meeting audio stopped");
      });
      this.node.port.onmessage = null;
      this.node.disconnect();
    }
    this.stream?.getTracks().forEach((t) => t.stop());
    this.cut(this.have);
    await this.ctx?.close().catch(() => undefined);
    this.node = null;
    this.ctx = null;
    this.stream = null;
  }
}
