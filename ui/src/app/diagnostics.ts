// Checks that the page's own machinery works: the cache-storage probe module and the in-page
// inference runtime on a tiny model built here (one Add node), so no model file is needed.
export const CACHE_TEST_MODULE = "/assets/cacheTest-DeY4Fexq.js";
export const RUNTIME_MODULE = "/onnx/ort.wasm.min.mjs";

export interface DiagnosticsReport { cache: boolean; inference: string }

// The module paths are assets of their own: loaded when used, never bundled in.
function load<T>(path: string): Promise<T> {
  return import(/* webpackIgnore: true */ path) as Promise<T>;
}

// Protocol-buffer writer for the few fields of the model format used here.
function varint(n: number): number[] {
  const out: number[] = [];
  while (n > 0x7f) {
    out.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  out.push(n);
  return out;
}
const num = (field: number, n: number) => [...varint(field << 3), ...varint(n)];
const bytes = (field: number, b: number[]) => [...varint((field << 3) | 2), ...varint(b.length), ...b];
const text = (field: number, s: string) => bytes(field, Array.from(new TextEncoder().encode(s)));

function tensorInfo(name: string, length: number): number[] {
  const shape = bytes(1, num(1, length));             // TensorShapeProto.dim { dim_value }
  const tensor = [...num(1, 1), ...bytes(2, shape)];  // elem_type FLOAT, shape
  return [...text(1, name), ...bytes(2, bytes(1, tensor))];
}

export function addModel(length: number): Uint8Array {
  const node = [...text(1, "A"), ...text(1, "B"), ...text(2, "C"), ...text(4, "Add")];
  const graph = [...bytes(1, node), ...text(2, "add"), ...bytes(11, tensorInfo("A", length)),
    ...bytes(11, tensorInfo("B", length)), ...bytes(12, tensorInfo("C", length))];
  const opset = num(2, 13);
  return new Uint8Array([...num(1, 8), ...bytes(7, graph), ...bytes(8, opset)]);
}

interface Tensor { data: Float32Array }
interface Runtime {
  env: { wasm: { numThreads: number; wasmPaths: string } };
  Tensor: new (type: string, data: Float32Array, dims: number[]) => Tensor;
  InferenceSession: { create(model: Uint8Array): Promise<{ run(feeds: Record<string, Tensor>): Promise<Record<string, Tensor>> }> };
}

export async function runInference(): Promise<number[]> {
  const ort = await load<Runtime>(RUNTIME_MODULE);
  ort.env.wasm.numThreads = 1;  // the page is not cross-origin isolated
  ort.env.wasm.wasmPaths = "/onnx/";
  const session = await ort.InferenceSession.create(addModel(2));
  const out = await session.run({
    A: new ort.Tensor("float32", Float32Array.from([1, 2]), [2]),
    B: new ort.Tensor("float32", Float32Array.from([3, 4]), [2]),
  });
  return Array.from(out.C.data);
}

export async function runDiagnostics(): Promise<DiagnosticsReport> {
  const { cacheStorageAvailable } = await load<{ cacheStorageAvailable(): Promise<boolean> }>(CACHE_TEST_MODULE);
  const cache = await cacheStorageAvailable();
  let inference: string;
  try {
    const sum = await runInference();
    inference = `works: [1, 2] + [3, 4] = [${sum.join(", ")}]`;
  } catch (e) {
    inference = `failed: ${e instanceof Error ? e.message : String(e)}`;
  }
  return { cache, inference };
}
