// What a failure text from the core means to a person: one sentence, what to do next, and
// whether the core's own text says more than the sentence (then it stays one click away).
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

type Rule = [RegExp, (m: RegExpExecArray, access: Access) => Explained];
const said = (sentence: string, next: NextStep | null = null): Explained => ({ sentence, next, detailed: true });

// The core's failure texts that a person should not have to read, first match wins.
const RULES: Rule[] = [
  [/^No auth_token provided and WHISPER_API_KEY not set$/,
    () => said("Transcription needs sign-in.", { ...SIGN_IN, text: "Sign in, then try again." })],
  [/^Whisper API error \((\d+)\): ([\s\S]*)$/, (m, a) => refused(SERVICES.Whisper, Number(m[1]), m[2], a)],
  [/^OpenAI API error: ([\s\S]*)$/, (m, a) => refused(SERVICES.OpenAI, null, m[1], a)],
  [/^Download failed: HTTP 404\b/, () => said("The model server does not have this model (error 404).", { text: "Choose another model, or try again later." })],
  [/^Download failed: HTTP (\d+)/, (m, a) => refused(SERVICES.Download, Number(m[1]), "", a)],
  [/^(Whisper|OpenAI API|Download) request failed: ([\s\S]*)$/, (m, a) => unreachable(SERVICES[m[1].split(" ")[0]], m[2], a)],
  [/^Stream error: /, () => said("The model download broke off.", { text: "Check the network connection, then download again." })],
  [/^Write error: /, () => said("The model could not be saved on this computer.", { text: "Check the free disk space, then try again." })],
  [/^Failed to parse (Whisper|OpenAI) response: /, (m) => said(`The ${SERVICES[m[1]]} sent an answer this program cannot read.`, LATER)],
  [/^Failed to parse summary JSON: /, () => said("The AI service's summary could not be read.", { text: "Summarize again." })],
  [/^No (analysis results|summary) from OpenAI$/, () => said("The AI service sent an empty answer.", LATER)],
  [/^(OpenAI API key not found|OPENAI_API_KEY or CORVANTA_OPENAI_KEY not set)/,
    () => said("The AI service needs a key, and this program was started without one.", AI_KEY)],
  [/^Failed to open (microphone|accessibility) settings: /,
    (m) => said(`The ${m[1] === "microphone" ? "sound" : "accessibility"} settings could not be opened.`,
      { text: "Open them from your desktop's own settings instead." })],
  [/^Failed to open file:/, () => said("The folder could not be shown: no file manager opened it.",
    { text: "Set up a default file manager, or open the folder yourself." })],
  [/^Failed to open https?:/, () => said("The web browser could not be opened.", { text: "Set up a default web browser, then try again." })],
  [/^(Failed to watch path |Failed to create file watcher: )/,
    () => said("The folder is shown, but new and changed files will not show up by themselves.", { text: "Choose the folder again to see changes." })],
  [/^(Meeting window manager not available|Overlay window not found)$/,
    () => said("No overlay is open.", { text: "Open the overlay first." })],
  [/^Failed to set clipboard content: /, () => said("The text could not be put on the clipboard.", { text: "Try again." })],
  [/^Failed to execute XTest paste: /, () => said("Pasting into other windows does not work on this desktop.", PASTE_YOURSELF)],
  [/^Failed to paste: /, () => said("The paste was refused.", PASTE_YOURSELF)],
  [/^(No input audio device|No input device available)$/,
    () => said("No sound device is available: no microphone was found.", SOUND_SERVER)],
  [/^Unable to determine microphone permission status$/,
    () => said("No sound device is available: the sound server did not answer, so the microphone cannot be checked.", SOUND_SERVER)],
  // Tones are set up once, at start: without a sound server then, none can play until a restart.
  [/^command `play_beep`: state `[^`]*` is not managed$/,
    () => said("No sound device is available: tones cannot play.",
      { text: "Start the desktop's sound server or connect speakers, then restart Corvanta AI." })],
  [/^Updater feature not enabled$/,
    () => said("This version does not update itself.", { text: "Updates come with the package it was installed from: your package manager shows newer ones." })],
  [/^Invalid Grok API key format\. Key should start with "([^"]*)"$/,
    (m) => said(`This is not a provider key: a provider key starts with “${m[1]}”.`, { text: "Check the key that was copied, then save it again." })],
  [/^path does not exist: ([\s\S]*)$/,
    (m) => said(`The folder ${m[1]} does not exist yet: nothing has been saved there.`)],
];

export function explainFailure(text: string, access: Access): Explained {
  for (const [pattern, explain] of RULES) {
    const m = pattern.exec(text);
    if (m) return explain(m, access);
  }
  return { sentence: text, next: null, detailed: false };
}
