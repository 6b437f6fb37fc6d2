// Sign-in with the account provider: authorisation-code flow with PKCE, the return arriving as a
// deep link or on the "#/callback" route. The token lives in this page's memory only: a page
// that comes back (a reload, or its process restarted) says that the sign-in must be given again.
import { appConfig } from "./options";
import { invoke, listen, openUrl } from "./bridge";
import { store } from "./store";
import type { Access } from "./failure";

declare const PROVIDER_ORIGIN: string;

export const REDIRECT_URI = "corvanta://oauth/callback";
const CLIENT_ID = "corvanta-desktop";
// A pending sign-in must survive the reload that the "/callback" redirect causes, so its state
// and one-time verifier sit in this window's session storage until the return uses them.
const PENDING = "corvanta.signin.pending";
const USED = "corvanta.signin.used";
// Set while signed in (the fact only, never the token), so that a page that comes back knows
// it lost a sign-in.
const HELD = "corvanta.signin.held";

export function endpoints() {
  const c = appConfig().auth;
  return {
    authorize: c.authorizeUrl ?? `${PROVIDER_ORIGIN}/oauth/authorize`,
    token: c.tokenUrl ?? `${PROVIDER_ORIGIN}/oauth/token`,
    clientId: c.clientId ?? CLIENT_ID,
  };
}

export type AuthState =
  | { kind: "signed-out"; note?: string }
  // `link`: the provider's page, to be opened by hand when no browser could be
  | { kind: "pending"; link?: string }
  | { kind: "signed-in"; token: string }
  | { kind: "error"; text: string };

const auth = store<AuthState>({ kind: "signed-out" });
function set(s: AuthState) {
  try {
    if (s.kind === "signed-in") window.sessionStorage.setItem(HELD, "1");
    else if (s.kind === "signed-out") window.sessionStorage.removeItem(HELD);
  } catch {
    /* no session storage: a page that comes back cannot tell, and shows signed out */
  }
  auth.set(s);
}
export const authState = auth.get;
export const watchAuth = auth.watch;

// The outcome of the latest sign-in return, for a window that shows another view when it lands.
export type ReturnOutcome = { kind: "signed-in" } | { kind: "error"; text: string } | { kind: "lost"; text: string };
const returned = store<ReturnOutcome | null>(null);
export const returnOutcome = returned.get;
export const watchReturn = returned.watch;
export const clearReturn = () => returned.set(null);

function finish(s: AuthState) {
  set(s);
  if (s.kind === "signed-in") returned.set({ kind: "signed-in" });
  else if (s.kind === "error") returned.set({ kind: "error", text: s.text });
}

export function authToken(): string | undefined {
  const s = auth.get();
  return s.kind === "signed-in" ? s.token : undefined;
}

function base64url(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function randomText(n: number): string {
  return base64url(crypto.getRandomValues(new Uint8Array(n)));
}

export async function challengeOf(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

function readMap(key: string): Record<string, string> {
  try {
    const v = JSON.parse(window.sessionStorage.getItem(key) ?? "{}");
    return v && typeof v === "object" ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function writeMap(key: string, map: Record<string, string>) {
  window.sessionStorage.setItem(key, JSON.stringify(map));
}

export async function beginSignIn(): Promise<void> {
  const ep = endpoints();
  const st = randomText(24);
  const verifier = randomText(48);
  const pending = readMap(PENDING);
  pending[st] = verifier;
  writeMap(PENDING, pending);
  const url = new URL(ep.authorize);
  url.searchParams.set("response_type", "code");
  url.searchParams.set("client_id", ep.clientId);
  url.searchParams.set("redirect_uri", REDIRECT_URI);
  url.searchParams.set("state", st);
  url.searchParams.set("code_challenge", await challengeOf(verifier));
  url.searchParams.set("code_challenge_method", "S256");
  set({ kind: "pending" });
  try {
    await openUrl(url.toString());
  } catch {
    // The attempt stays open: the link opened by hand brings its return here all the same.
    set({ kind: "pending", link: url.toString() });
  }
}

// Drops every attempt still waiting; a return that comes for one later is refused as cancelled.
export function cancelSignIn(): void {
  const pending = readMap(PENDING);
  const used = readMap(USED);
  for (const st of Object.keys(pending)) used[st] = "cancelled";
  writeMap(PENDING, {});
  writeMap(USED, used);
  set({ kind: "signed-out", note: "Sign-in was cancelled." });
}

export const REFUSED_UNKNOWN = "This sign-in return was not started by this app, so it was refused.";
export const REFUSED_USED = "This sign-in return was already used, so it was refused.";
export const REFUSED_CANCELLED = "This sign-in return belongs to a sign-in that was cancelled, so it was refused. Sign in again to use it.";
export const UNREACHABLE = "The account provider could not be reached. Check the network connection, then sign in again.";
export const LOST = "You are signed out: the page was reloaded, and a sign-in is kept only in the page's memory (never on disk). Sign in again.";

// What a refusal of the token exchange means, and what to do next.
export function refusedText(status: number, why: string): string {
  const said = `The account provider refused the sign-in (HTTP ${status}: ${why}).`;
  if (status === 401 || why === "invalid_client")
    return `${said} It does not accept this app's client id, which is a setting of this installation, not of your account: `
      + "ask whoever set it up to check auth.clientId in customer-config.json, then sign in again.";
  if (status >= 500) return `${said} Wait a moment, then sign in again.`;
  return `${said} Sign in again.`;
}

async function exchange(code: string, verifier: string): Promise<string> {
  const ep = endpoints();
  const body = new URLSearchParams({
    grant_type: "authorization_code",
    code,
    redirect_uri: REDIRECT_URI,
    client_id: ep.clientId,
    code_verifier: verifier,
  });
  let res: Response;
  try {
    res = await fetch(ep.token, { method: "POST", body });
  } catch {
    throw new Error(UNREACHABLE);
  }
  const text = await res.text();
  let doc: Record<string, unknown> = {};
  try {
    doc = JSON.parse(text) as Record<string, unknown>;
  } catch {
    /* not JSON: reported below */
  }
  if (!res.ok) {
    const why = typeof doc.error_description === "string" ? doc.error_description : typeof doc.error === "string" ? doc.error : text;
    throw new Error(refusedText(res.status, why));
  }
  if (typeof doc.access_token !== "string" || !doc.access_token) throw new Error("Sign-in failed: the provider sent no token");
  return doc.access_token;
}

// One return: refused unless its state was issued here and not used yet.
export async function completeSignIn(code: string, st: string): Promise<void> {
  const pending = readMap(PENDING);
  const used = readMap(USED);
  const verifier = pending[st];
  if (verifier === undefined) {
    finish({ kind: "error", text: used[st] === "cancelled" ? REFUSED_CANCELLED : used[st] ? REFUSED_USED : REFUSED_UNKNOWN });
    return;
  }
  delete pending[st];
  used[st] = "1";
  writeMap(PENDING, pending);
  writeMap(USED, used);
  set({ kind: "pending" });
  try {
    finish({ kind: "signed-in", token: await exchange(code, verifier) });
  } catch (e) {
    finish({ kind: "error", text: e instanceof Error ? e.message : String(e) });
  }
}

export function signOut(): Promise<unknown> {
  return invoke("emit_oauth_logout");
}

// A page that comes back while it held a sign-in says that it was lost, and why.
function noticeLostSignIn() {
  let held = false;
  try {
    held = window.sessionStorage.getItem(HELD) !== null;
  } catch {
    return;
  }
  if (!held || auth.get().kind !== "signed-out") return;
  set({ kind: "signed-out", note: LOST });
  returned.set({ kind: "lost", text: LOST });
}

// Whether the program was started with a transcription key of its own (the core says only that):
// null until it answers, so no sign-in hint flashes up meanwhile.
const keyStore = store<boolean | null>(null);
export const transcriptionKey = keyStore.get;
export const watchTranscriptionKey = keyStore.watch;

async function askForKey() {
  try {
    keyStore.set((await invoke("whisper_key_configured")) === true);
  } catch {
    keyStore.set(false);
  }
}

// What a transcription sent with authToken() presents to the service.
export function transcriptionAccess(): Access {
  return { signedIn: authToken() !== undefined, key: keyStore.get() === true };
}

export async function startAuthListeners(): Promise<void> {
  noticeLostSignIn();
  void askForKey();
  await Promise.all([
    listen("oauth-callback", (p) => {
      if (p && typeof p.code === "string" && typeof p.state === "string") void completeSignIn(p.code, p.state);
    }),
    listen("oauth-error", (text) => finish({ kind: "error", text: String(text) })),
    listen("oauth-logout", () => set({ kind: "signed-out", note: "You are signed out." })),
  ]);
}
