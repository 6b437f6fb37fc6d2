// Options the user picks, kept in web storage across runs. Secrets (tokens, keys) never go here.
import { invoke } from "./bridge";

import type { ShortcutConfig } from "./core";
export type { ShortcutConfig };

export interface Options {
  language: string;
  outputMode: "polished" | "raw";
  hotwords: string;
  autoPaste: boolean;
  model: string;
  alwaysOnTop: boolean;
  voiceMode: boolean;
  shortcuts: ShortcutConfig[];
}

const KEY = "corvanta.options";

export interface AppConfig {
  features: { meetings: boolean; screenshots: boolean; transcription: boolean };
  language: string;
  auth: { authorizeUrl?: string; tokenUrl?: string; clientId?: string };
}

const defaultConfig: AppConfig = {
  features: { meetings: true, screenshots: true, transcription: true },
  language: "en",
  auth: {},
};

function defaults(config: AppConfig): Options {
  return {
    language: config.language,
    outputMode: "polished",
    hotwords: "",
    autoPaste: false,
    model: "base.en",
    alwaysOnTop: false,
    voiceMode: false,
    shortcuts: [],
  };
}

let current: Options | null = null;
let config: AppConfig = defaultConfig;

function record(v: unknown): Record<string, unknown> {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

// The deployment's document may have any shape: only values of the expected kinds are taken.
export function readConfig(doc: unknown): AppConfig {
  const d = record(doc);
  const f = record(d.features);
  const ui = record(d.ui);
  const auth = record(d.auth);
  const flag = (v: unknown) => v !== false;
  const text = (v: unknown) => (typeof v === "string" && v ? v : undefined);
  return {
    features: { meetings: flag(f.meetings), screenshots: flag(f.screenshots), transcription: flag(f.transcription) },
    language: text(ui.language) ?? "en",
    auth: { authorizeUrl: text(auth.authorizeUrl), tokenUrl: text(auth.tokenUrl), clientId: text(auth.clientId) },
  };
}

// The page draws before the core answers: with the deployment's last answer, kept here.
const CONFIG_KEY = "corvanta.config";

export function lastConfig(): AppConfig {
  try {
    const kept = window.localStorage.getItem(CONFIG_KEY);
    config = kept === null ? defaultConfig : readConfig(JSON.parse(kept));
  } catch {
    config = defaultConfig;
  }
  return config;
}

// Asked once at start; a build without the command keeps the built-in defaults. Whether the
// answer changed what the page shows.
export async function loadConfig(): Promise<boolean> {
  const before = JSON.stringify(config);
  let doc: unknown = null;
  try {
    doc = await invoke("get_config");
    config = readConfig(doc);
  } catch {
    config = defaultConfig;
  }
  // Only what the page reads of the document is kept, in the document's own shape.
  const kept = { features: config.features, ui: { language: config.language }, auth: config.auth };
  try {
    if (doc === null) window.localStorage.removeItem(CONFIG_KEY);
    else window.localStorage.setItem(CONFIG_KEY, JSON.stringify(kept));
  } catch { /* storage refused: the next start draws with the defaults */ }
  if (JSON.stringify(config) === before) return false;
  current = null;  // the options' defaults follow the deployment's language
  return true;
}

export function appConfig(): AppConfig {
  return config;
}

export function options(): Options {
  if (current) return current;
  let stored: Partial<Options> = {};
  try {
    stored = JSON.parse(window.localStorage.getItem(KEY) ?? "{}") as Partial<Options>;
  } catch {
    stored = {};
  }
  current = { ...defaults(config), ...record(stored) } as Options;
  return current;
}

export function saveOptions(change: Partial<Options>): Options {
  current = { ...options(), ...change };
  window.localStorage.setItem(KEY, JSON.stringify(current));
  return current;
}
