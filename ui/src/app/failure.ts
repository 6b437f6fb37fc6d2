// What a failure text from the core means to a person: one sentence, what to do next, and
// whether the core's own text says more than the sentence (then it stays one click away).
import { coreText, type CoreTextName } from "./core";

export interface NextStep {
  text: string;
  to?: string;     // a view of this page that the step leads to
  label?: string;  // that link's words
}

export interface Explained {
  sentence: string;
  next: NextStep | null;
  detailed: boolean;
}

// What a transcription had to present itself with: the account's sign-in, and a key the program
// was started with (WHISPER_API_KEY). Sign-in is the missing piece only when neither is there.
export interface Access {
  signedIn: boolean;
  key: boolean;
}
const signInMissing = (a: Access) => !a.signedIn && !a.key;

const SIGN_IN: NextStep = { text: "Transcription needs sign-in: sign in, then try again.", to: "/signin", label: "Go to Account" };
const SIGN_IN_AGAIN: NextStep = { text: "Sign in again, then try again.", to: "/signin", label: "Go to Account" };
// Signed out, the key was what the service refused.
const WHISPER_KEY: NextStep = {
  text: "Check the transcription key (WHISPER_API_KEY) this program was started with, or sign in instead.",
  to: "/signin", label: "Go to Account",
};
const CONNECTION: NextStep = { text: "Check the network connection, then try again." };
const LATER: NextStep = { text: "Wait a moment, then try again." };
// A program started from the desktop menu has the session's environment, not a terminal's.
const AI_KEY: NextStep = {
  text: "Check the AI service key (OPENAI_API_KEY) this program was started with. Started from the desktop menu? "
    + "Put the line OPENAI_API_KEY=<your key> in ~/.config/environment.d/corvanta.conf, then log out and in again.",
};
const SOUND_SERVER: NextStep = { text: "Check that the desktop's sound server is running and a microphone is connected, then try again." };
const PASTE_YOURSELF: NextStep = { text: "Copy the text and paste it yourself." };

const SERVICES: Record<string, string> = {
  Whisper: "transcription service",
  OpenAI: "AI service",
  Download: "model server",
};

const MESSAGE_LIMIT = 300;

// The service's own words in an error body: the usual places a JSON error puts its message.
export function serviceMessage(body: string): string | null {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return null;
  }
  const rec = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
  const d = rec(doc);
  if (!d) return null;
  const error = rec(d.error);
  const found = [error?.message, d.error, d.message, d.error_description, d.detail]
    .find((v): v is string => typeof v === "string" && v.trim() !== "");
  if (!found) return null;
  const t = found.trim();
  return t.length > MESSAGE_LIMIT ? `${t.slice(0, MESSAGE_LIMIT)}…` : t;
}

const STATUS_WORDS: [number, string][] = [
  [400, "could not use the request"],
  [401, "did not accept the sign-in"],
  [403, "refused access"],
  [404, "was not found at its address"],
  [408, "did not answer in time"],
  [413, "found the recording too large"],
  [429, "is getting too many requests"],
  [504, "did not answer in time"],
];

function statusWords(status: number): string {
  const known = STATUS_WORDS.find(([s]) => s === status)?.[1];
  if (known) return known;
  return status >= 500 ? "had a problem of its own" : "did not accept the request";
}

const end = (s: string) => (/[.!?…]$/.test(s) ? s : `${s}.`);

// A refusal by a service. `status` is null when the core's text does not carry it.
function refused(service: string, status: number | null, body: string, access: Access): Explained {
  const message = serviceMessage(body);
  const problem = status !== null && status >= 500;
  const sentence = message
    ? end(`The ${service} ${problem ? "had a problem" : "did not accept the request"}: ${message}`)
    : status !== null ? `The ${service} ${statusWords(status)} (error ${status}).` : `The ${service} did not accept the request.`;
  const keyTrouble = status === 401 || status === 403 || (status === null && /key|auth|token|permission/i.test(message ?? ""));
  let next: NextStep | null = status === 429 || problem ? LATER : null;
  if (service === SERVICES.Whisper) {
    if (signInMissing(access)) next = SIGN_IN;
    else if (keyTrouble) next = access.signedIn ? SIGN_IN_AGAIN : WHISPER_KEY;
  } else if (service === SERVICES.OpenAI && keyTrouble) {
    next = AI_KEY;
  }
  return { sentence, next, detailed: true };
}

// A request that got no answer; `why` is the network library's own text.
function unreachable(service: string, why: string, access: Access): Explained {
  let sentence = `The connection to the ${service} failed.`;
  let next: NextStep | null = CONNECTION;
  if (/resolve host/i.test(why)) sentence = `The ${service} could not be reached: its address was not found.`;
  else if (/failed to connect|couldn't connect|connection refused/i.test(why)) sentence = `The ${service} could not be reached.`;
  else if (/timed out/i.test(why)) sentence = `The ${service} did not answer in time.`;
  else if (/ssl|tls|certificate/i.test(why)) sentence = `The secure connection to the ${service} failed.`;
  else if (/the program is stopping/.test(why)) { sentence = "The request ended because the program is closing."; next = null; }
  if (service === SERVICES.Whisper && signInMissing(access) && next) next = SIGN_IN;
  return { sentence, next, detailed: true };
}

type Rule = [CoreTextName, (slots: string[], access: Access) => Explained | null];
const said = (sentence: string, next: NextStep | null = null): Explained => ({ sentence, next, detailed: true });
const MICROPHONE_SETTINGS = { text: "Open them from your desktop's own settings instead." };
const NO_OVERLAY = () => said("No overlay is open.", { text: "Open the overlay first." });
const FOLDER_UNWATCHED = () => said("The folder is shown, but new and changed files will not show up by themselves.", { text: "Choose the folder again to see changes." });
const NO_SOUND_DEVICE = () => said("No sound device is available: no microphone was found.", SOUND_SERVER);

// The core's failure texts that a person should not have to read, first match wins.
const RULES: Rule[] = [
  ["noTranscriptionAccess", () => said("Transcription needs sign-in.", { ...SIGN_IN, text: "Sign in, then try again." })],
  ["whisperRefused", ([status, body], a) => refused(SERVICES.Whisper, Number(status), body, a)],
  ["openAiRefused", ([body], a) => refused(SERVICES.OpenAI, null, body, a)],
  ["downloadRefused", ([status], a) => status === "404"
    ? said("The model server does not have this model (error 404).", { text: "Choose another model, or try again later." })
    : refused(SERVICES.Download, Number(status), "", a)],
  ["whisperUnreachable", ([why], a) => unreachable(SERVICES.Whisper, why, a)],
  ["openAiUnreachable", ([why], a) => unreachable(SERVICES.OpenAI, why, a)],
  ["downloadUnreachable", ([why], a) => unreachable(SERVICES.Download, why, a)],
  ["downloadBroken", () => said("The model download broke off.", { text: "Check the network connection, then download again." })],
  ["downloadUnsaved", () => said("The model could not be saved on this computer.", { text: "Check the free disk space, then try again." })],
  ["whisperUnreadable", () => said(`The ${SERVICES.Whisper} sent an answer this program cannot read.`, LATER)],
  ["openAiUnreadable", () => said(`The ${SERVICES.OpenAI} sent an answer this program cannot read.`, LATER)],
  ["summaryUnreadable", () => said("The AI service's summary could not be read.", { text: "Summarize again." })],
  ["noAnalysis", () => said("The AI service sent an empty answer.", LATER)],
  ["noSummary", () => said("The AI service sent an empty answer.", LATER)],
  ["noOpenAiKey", () => said("The AI service needs a key, and this program was started without one.", AI_KEY)],
  ["noOpenAiEnv", () => said("The AI service needs a key, and this program was started without one.", AI_KEY)],
  ["microphoneSettingsFailed", () => said("The sound settings could not be opened.", MICROPHONE_SETTINGS)],
  ["accessibilitySettingsFailed", () => said("The accessibility settings could not be opened.", MICROPHONE_SETTINGS)],
  ["openFailed", ([what]) => /^file:/.test(what)
    ? said("The folder could not be shown: no file manager opened it.", { text: "Set up a default file manager, or open the folder yourself." })
    : /^https?:/.test(what) ? said("The web browser could not be opened.", { text: "Set up a default web browser, then try again." }) : null],
  ["watchFailed", FOLDER_UNWATCHED],
  ["watcherFailed", FOLDER_UNWATCHED],
  ["noOverlayManager", NO_OVERLAY],
  ["noOverlay", NO_OVERLAY],
  ["clipboardFailed", () => said("The text could not be put on the clipboard.", { text: "Try again." })],
  ["xtestPasteFailed", () => said("Pasting into other windows does not work on this desktop.", PASTE_YOURSELF)],
  ["pasteFailed", () => said("The paste was refused.", PASTE_YOURSELF)],
  ["noInputDevice", NO_SOUND_DEVICE],
  ["noInputDeviceAvailable", NO_SOUND_DEVICE],
  // Tones are set up once, at start: without a sound server then, none can play until a restart.
  ["stateNotManaged", ([command]) => command === "play_beep"
    ? said("No sound device is available: tones cannot play.",
      { text: "Start the desktop's sound server or connect speakers, then restart Corvanta AI." })
    : null],
  ["noUpdater", () => said("This version does not update itself.", { text: "Updates come with the package it was installed from: your package manager shows newer ones." })],
  ["badProviderKey", ([prefix]) => said(`This is not a provider key: a provider key starts with “${prefix}”.`, { text: "Check the key that was copied, then save it again." })],
  ["noSuchPath", ([path]) => said(`The folder ${path} does not exist yet: nothing has been saved there.`)],
];

export function explainFailure(text: string, access: Access): Explained {
  for (const [name, explain] of RULES) {
    const slots = coreText(name, text);
    const explained = slots && explain(slots, access);
    if (explained) return explained;
  }
  return { sentence: text, next: null, detailed: false };
}

const OS_ERROR = / \(os error (\d+)\)$/;
const reasonOf = (text: string) => {
  const r = text.replace(OS_ERROR, "");
  return r.charAt(0).toLowerCase() + r.slice(1);
};
const osError = (why: string) => Number(OS_ERROR.exec(why)?.[1] ?? 0);

// A folder that could not be read, in words with what to do next.
export function folderFailure(text: string, folder: string): string {
  const entry = coreText("directoryEntryFailed", text);
  if (entry) {
    const code = osError(entry[0]);
    if (code === 13 || code === 1) return `You have no permission to look inside a folder in ${folder}. Choose another folder, or ask its owner for access.`;
    return `A folder in ${folder} could not be read (${reasonOf(entry[0])}). Try again.`;
  }
  const dir = coreText("directoryFailed", text);
  if (dir) {
    const [path, why] = dir;
    const code = osError(why);
    if (code === 13 || code === 1) return `You have no permission to open the folder ${path}. Choose another folder, or ask its owner for access.`;
    if (code === 20) return `${path} is not a folder. Choose a folder.`;
    if (code === 2) return `The folder ${path} is no longer there. Choose another folder.`;
    return `The folder ${path} could not be read (${reasonOf(why)}). Choose another folder, or try again.`;
  }
  if (coreText("timeBeforeEpoch", text)) {
    return `An entry in ${folder} is dated before 1970, which cannot be shown. Give it a later date (for example with touch), then try again.`;
  }
  return text;
}

const NO_PREVIEW = "No preview for this kind of file";

// Why a file has no preview: a kind that is not text is said plainly, not as an error. `size`
// says a size as the files view does.
export function previewFailure(text: string, size: (bytes: number) => string): { note: string | null; error: string | null } {
  if (coreText("notUtf8", text)) return { note: NO_PREVIEW, error: null };
  const big = coreText("fileTooLarge", text);
  if (big) return { note: `This file is too large to preview (${size(Number(big[0]))}; files up to ${big[1]} MB are shown).`, error: null };
  return { note: null, error: text };
}

const MIC_FAILED: Record<string, string> = {
  NotAllowedError: "The microphone was refused. Allow the microphone for Corvanta AI in the desktop's sound settings, then start again.",
  SecurityError: "The microphone was refused. Allow the microphone for Corvanta AI in the desktop's sound settings, then start again.",
  NotFoundError: "No microphone was found. Connect one, check that the desktop's sound server is running, then start again.",
  OverconstrainedError: "No microphone was found. Connect one, check that the desktop's sound server is running, then start again.",
  NotReadableError: "The microphone is in use or cannot be read. Close the program that holds it, then start again.",
};
export const MIC_OTHER = "The microphone could not be started. Check that the desktop's sound server is running and a microphone is connected, then start again.";

// The engine's own error text names no cause a person can act on, so only its kind is read (the
// engine's OverconstrainedError is no DOMException).
export function microphoneFailure(e: unknown): string {
  const name = e && typeof e === "object" && typeof (e as { name?: unknown }).name === "string" ? (e as { name: string }).name : "";
  return MIC_FAILED[name] ?? MIC_OTHER;
}
