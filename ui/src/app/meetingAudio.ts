// Meeting audio recorded in the page: the microphone at 48 kHz through a script processor, cut
// into chunks of a set length, each encoded to Opus and written as a complete WebM file of its own.
import { ArrayBufferTarget, Muxer } from "webm-muxer";

export const SAMPLE_RATE = 48000;
const BLOCK = 4096;          // samples handed over by the processor at a time
const FRAME = 960;           // Opus frame at 48 kHz (20 ms)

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

// Encodes mono samples at 48 kHz into one WebM file with one Opus track. Block times follow the
// sample count, whatever timestamps the encoder gives back.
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
      const frames = chunk.duration ? Math.round((chunk.duration * SAMPLE_RATE) / 1e6) : FRAME;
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
    encoder.encode(new AudioData({
      format: "f32-planar", sampleRate: SAMPLE_RATE, numberOfChannels: 1, numberOfFrames: part.length,
      timestamp: Math.round((at * 1e6) / SAMPLE_RATE), data: part,
    }));
  }
  await encoder.flush();
  encoder.close();
  if (failure) throw failure;
  muxer.finalize();
  return new Uint8Array(muxer.target.buffer);
}

export interface RecorderEvents {
  chunk: (n: number, webm: Uint8Array) => void;
  failed: (why: string) => void;
}

// Microphone errors in words.
export function microphoneError(e: unknown): string {
  const name = e instanceof DOMException ? e.name : "";
  if (name === "NotAllowedError" || name === "SecurityError") return "The microphone was refused. Allow the microphone for Corvanta AI and start again.";
  if (name === "NotFoundError" || name === "OverconstrainedError") return "No microphone was found. Connect one and start again.";
  if (name === "NotReadableError") return "The microphone is in use or cannot be read.";
  if (typeof AudioEncoder === "undefined") return "This web view cannot encode audio.";
  return `The microphone could not be started: ${e instanceof Error ? e.message : String(e)}`;
}

// The capture itself. Samples taken while paused are dropped, so no chunk forms then; stop
// sends what is left.
export class MeetingRecorder {
  private ctx: AudioContext | null = null;
  private stream: MediaStream | null = null;
  private node: ScriptProcessorNode | null = null;
  private parts: Float32Array[] = [];
  private have = 0;
  private next = 1;
  private paused = false;

  constructor(private chunkSeconds: number, private on: RecorderEvents) {}

  async start(): Promise<void> {
    if (!navigator.mediaDevices?.getUserMedia) throw new DOMException("no media devices", "NotFoundError");
    if (typeof AudioEncoder === "undefined") throw new Error("no audio encoder");
    this.stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1 }, video: false });
    this.ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
    await this.ctx.resume();  // it starts suspended without a gesture
    const source = this.ctx.createMediaStreamSource(this.stream);
    this.node = this.ctx.createScriptProcessor(BLOCK, 1, 1);
    this.node.onaudioprocess = (e) => {
      if (this.paused) return;
      this.parts.push(new Float32Array(e.inputBuffer.getChannelData(0)));
      this.have += BLOCK;
      if (this.have >= this.chunkSeconds * SAMPLE_RATE) this.cut();
    };
    source.connect(this.node);
    this.node.connect(this.ctx.destination);  // a processor runs only while connected
  }

  setPaused(p: boolean) { this.paused = p; }

  private cut() {
    if (!this.have) return;
    const all = new Float32Array(this.have);
    let at = 0;
    for (const p of this.parts) { all.set(p, at); at += p.length; }
    this.parts = [];
    this.have = 0;
    const n = this.next++;
    const t0 = performance.now();
    encodeWebm(all).then((webm) => {
      performance.measure(`meeting chunk ${n} encoded`, { start: t0 });  // user timing, for the benchmark
      this.on.chunk(n, webm);
    }, (e) => this.on.failed(`Chunk ${n} could not be encoded: ${String(e)}`));
  }

  async stop(): Promise<void> {
    this.node?.disconnect();
    this.stream?.getTracks().forEach((t) => t.stop());
    this.cut();
    await this.ctx?.close();
    this.node = null;
    this.ctx = null;
    this.stream = null;
  }
}
