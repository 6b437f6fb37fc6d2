// The page's side of the command bridge: typed invoke and listen, and the one rule for telling a
// command this build lacks from a command that failed.
import { coreText, type Answer, type Args, type CommandName, type EventMap, type EventName } from "./core";

type Unlisten = () => void;
// bytes: byte arrays of the answer come as Uint8Array where they cross as bytes (large answers),
// instead of arrays of numbers.
export interface InvokeOptions { bytes?: boolean }
interface CorvantaBridge {
  invoke(name: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void): Promise<Unlisten>;
}

declare global {
  interface Window { corvantaBridge?: CorvantaBridge }
}

export class CommandError extends Error {
  constructor(readonly text: string) {
    super(text);
  }
  get missing(): boolean {
    return coreText("commandMissing", this.text) !== null;
  }
}

// The bridge rejects with the error text itself; anything else is made into text here.
function asText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export function errorText(e: unknown): string {
  return e instanceof CommandError ? e.text : asText(e);
}

export function isMissing(e: unknown): boolean {
  return e instanceof CommandError && e.missing;
}

// Commands go after the page's start-up listeners are known to the core: an event a command
// causes (a relayed sign-in return, a recording started) is never sent before its listener.
let listening: Promise<unknown> = Promise.resolve();

export function commandsAfter(listeners: Promise<unknown>) {
  listening = listeners.catch(() => {});
}

// A command's arguments may be left out when it needs none.
type CallArgs<K extends CommandName> = Record<string, never> extends Args<K>
  ? [args?: Args<K>, options?: InvokeOptions] : [args: Args<K>, options?: InvokeOptions];
// A facility's `plugin:` call is not the page's contract with the core, and stays untyped.
type PluginName = `plugin:${string}`;

export function invoke<K extends CommandName>(name: K, ...call: CallArgs<K>): Promise<Answer<K>>;
export function invoke<T = unknown>(name: PluginName, args?: Record<string, unknown>): Promise<T>;
export async function invoke(name: string, args: object = {}, options?: InvokeOptions): Promise<unknown> {
  await listening;
  const bridge = window.corvantaBridge;
  if (!bridge) throw new CommandError("The application bridge is not available");
  try {
    const a = args as Record<string, unknown>;
    return await (options ? bridge.invoke(name, a, options) : bridge.invoke(name, a));
  } catch (e) {
    throw new CommandError(asText(e));
  }
}

// Only the main window listens: the core's events go to every web view, and a second window
// acting on them would start things twice.
export const isMainWindow = window.location.pathname !== "/meeting-overlay.html";

export async function listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Promise<Unlisten> {
  const bridge = window.corvantaBridge;
  if (!bridge || !isMainWindow) return () => {};
  return bridge.listen(event, (e) => handler(e.payload as EventMap[E]));
}

// For commands that answer a success flag instead of failing: a false one fails here, with the
// answer's own words.
export async function invokeChecked<K extends CommandName>(name: K, ...call: CallArgs<K>): Promise<Answer<K>> {
  const r = await invoke(name, ...call);
  const a = r && typeof r === "object" ? (r as Record<string, unknown>) : null;
  if (a?.success === false) {
    const why = [a.message, a.error].find((v): v is string => typeof v === "string" && v !== "");
    throw new CommandError(why ?? `${name} did not succeed`);
  }
  return r;
}

export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", { url });
}
