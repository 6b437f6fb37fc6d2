// Sign-in with the account provider: authorisation-code flow with PKCE, the return arriving as a
// deep link or on the "#/callback" route. The token lives in memory only.
import { appConfig } from "./options";
import { invoke, listen, openUrl } from "./bridge";
import { store } from "./store";

declare const PROVIDER_ORIGIN: string;

export const REDIRECT_URI = "corvanta://oauth/callback";
const CLIENT_ID = "corvanta-desktop";
// A pending sign-in must survive the reload that the "/callback" redirect causes, so its state
// and one-time verifier sit in this window's session storage until the return uses them.
const PENDING = "corvanta.signin.pending";
const USED = "corvanta.signin.used";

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
  | { kind: "pending" }
  | { kind: "signed-in"; token: string }
  | { kind: "error"; text: string };

const auth = store<AuthState>({ kind: "signed-out" });
const set = auth.set;
export const authState = auth.get;
export const watchAuth = auth.watch;

// The outcome of the latest sign-in return, for a window that shows another view when it lands.
export type ReturnOutcome = { kind: "signed-in" } | { kind: "error"; text: string };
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
  } catch (e) {
    delete pending[st];
    writeMap(PENDING, pending);
    set({ kind: "signed-out" });  // nothing is waiting for a return now
    throw e;
  }
}

export const REFUSED_UNKNOWN = "This sign-in return was not started by this app, so it was refused.";
export const REFUSED_USED = "This sign-in return was already used, so it was refused.";

async function exchange(code: string, verifier: string): Promise<string> {
  const ep = endpoints();
  const body = new URLSearchParams({
    grant_type: "authorization_code",
    code,
    redirect_uri: REDIRECT_URI,
    client_id: ep.clientId,
    code_verifier: verifier,
  });
  const res = await fetch(ep.token, { method: "POST", body });
  const text = await res.text();
  let doc: Record<string, unknown> = {};
  try {
    doc = JSON.parse(text) as Record<string, unknown>;
  } catch {
    /* not JSON: reported below */
  }
  if (!res.ok) {
    const why = typeof doc.error_description === "string" ? doc.error_description : typeof doc.error === "string" ? doc.error : text;
    throw new Error(`Sign-in failed (HTTP ${res.status}): ${why}`);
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
    finish({ kind: "error", text: used[st] ? REFUSED_USED : REFUSED_UNKNOWN });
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

export async function startAuthListeners(): Promise<void> {
  await Promise.all([
    listen<{ code: string; state: string }>("oauth-callback", (p) => {
      if (p && typeof p.code === "string" && typeof p.state === "string") void completeSignIn(p.code, p.state);
    }),
    listen<string>("oauth-error", (text) => finish({ kind: "error", text: String(text) })),
    listen("oauth-logout", () => set({ kind: "signed-out", note: "You are signed out." })),
  ]);
}
