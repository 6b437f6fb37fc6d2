// Options the user picks, kept in web storage across runs. Secrets (tokens, keys) never go here.
import { invoke } from "./bridge";

export interface ShortcutConfig {
  accelerator: string;
  action: string;
  description: string | null;
  enabled: boolean;
}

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

// Asked once at start; a build without the command keeps the built-in defaults.
export async function loadConfig(): Promise<AppConfig> {
  try {
    config = readConfig(await invoke("get_config"));
  } catch {
    config = defaultConfig;
  }
  return config;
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
