// The meeting capture's audio-thread half, registered when this module runs in an audio worklet
// (elsewhere it does nothing). The audio thread only copies samples into blocks and hands each
// full block over; the page's main thread sees a few messages a second, never a sample at a time.
export const CAPTURE_PROCESSOR = "corvanta-meeting-capture";

export interface CaptureOptions { blockSamples: number }
// Main thread -> processor: pause or resume (samples taken while paused are dropped), or flush
// the part-filled block. Processor -> main thread: a block of samples, or the end of a flush.
export type CaptureCommand = { paused: boolean } | { flush: true };
export type CaptureMessage = { block: Float32Array<ArrayBuffer> } | { flushed: true };

interface WorkletScope {
  registerProcessor?: (name: string, processor: unknown) => void;
  AudioWorkletProcessor?: new (options?: unknown) => { readonly port: MessagePort };
}

const scope = globalThis as WorkletScope;
if (scope.registerProcessor && scope.AudioWorkletProcessor) {
  const Base = scope.AudioWorkletProcessor;
  class CaptureProcessor extends Base {
    private size: number;
    private block: Float32Array<ArrayBuffer>;
    private at = 0;
    private paused = false;

    constructor(options: { processorOptions?: CaptureOptions }) {
      super(options);
      this.size = Math.max(128, Math.floor(options.processorOptions?.blockSamples ?? 12000));
      this.block = new Float32Array(this.size);
      this.port.onmessage = (e: MessageEvent<CaptureCommand>) => {
        if ("paused" in e.data) this.paused = e.data.paused;
        else if ("flush" in e.data) {
          if (this.at) this.send(this.block.slice(0, this.at));
          this.at = 0;
          this.port.postMessage({ flushed: true } satisfies CaptureMessage);
        }
      };
    }

    private send(block: Float32Array<ArrayBuffer>) {
      this.port.postMessage({ block } satisfies CaptureMessage, [block.buffer]);
    }

    process(inputs: Float32Array[][]): boolean {
      const samples = inputs[0]?.[0];
      if (!samples || this.paused) return true;
      for (let from = 0; from < samples.length;) {
        const n = Math.min(samples.length - from, this.size - this.at);
        this.block.set(samples.subarray(from, from + n), this.at);
        this.at += n;
        from += n;
        if (this.at === this.size) {
          this.send(this.block);
          this.block = new Float32Array(this.size);
          this.at = 0;
        }
      }
      return true;
    }
  }
  scope.registerProcessor(CAPTURE_PROCESSOR, CaptureProcessor);
}
