import { useEffect, useState } from "preact/hooks";
import { authState, beginSignIn, cancelSignIn, clearReturn, returnOutcome, signOut, watchAuth, watchReturn } from "../auth";
import { errorText, invoke } from "../bridge";
import { ErrorNote, Note, RouteLink, Spinner } from "../ui";

function useAuth() {
  const [s, setS] = useState(authState());
  useEffect(() => { setS(authState()); return watchAuth(setS); }, []);  // a change before the effect ran is not lost
  return s;
}

// Sign-in goes through the account provider only: this version has no password sign-in, so
// the view asks for none.
export function SignInView() {
  const auth = useAuth();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const provider = async () => {
    setError(null);
    setBusy(true);
    try {
      await beginSignIn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const out = async () => {
    try {
      await signOut();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div class="cv-view cv-signin">
      <img class="cv-splash" src="/assets/bg-splash-CiHuGdRg.png" alt="" width={393} height={304} />
      <div class="custom-auth-container cv-card">
        <h1>{auth.kind === "signed-in" ? "Your account" : "Sign in"}</h1>
        <div role="status" aria-live="polite">
          {auth.kind === "signed-in" && <Note text="You are signed in." />}
          {auth.kind === "pending" && !auth.link && <Spinner caption="Waiting for your account provider…" />}
          {auth.kind === "signed-out" && auth.note && <Note text={auth.note} />}
        </div>
        {auth.kind === "pending" && auth.link && <OpenByHand link={auth.link} />}
        {auth.kind === "error" && <ErrorNote text={auth.text} />}
        <ErrorNote text={error} />
        {auth.kind === "pending" && (
          <button type="button" class="cv-button" onClick={cancelSignIn}>Cancel sign-in</button>
        )}
        {auth.kind === "signed-in" ? (
          <button type="button" class="sign-in-btn enabled" onClick={() => void out()}>Sign out</button>
        ) : (
          <>
            <button type="button" class="google-signin-btn" disabled={busy} onClick={() => void provider()}>
              <span class="google-icon" aria-hidden="true">G</span>
              <span>Sign in with your account provider</span>
            </button>
            <p class="cv-hint">Your web browser opens your account provider's page; you come back here signed in.
              Signing in with an email and password is not available in this version.</p>
          </>
        )}
      </div>
    </div>
  );
}

// No browser opened the provider's page: its link, to be opened by hand, while this window waits.
function OpenByHand({ link }: { link: string }) {
  const [copied, setCopied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const copy = () => invoke("clipboard_copy", { content: link }).then(
    () => { setError(null); setCopied("The link is on the clipboard."); },
    (e) => { setCopied(null); setError(errorText(e)); });
  return (
    <>
      <div class="error-message" role="alert">
        <p class="cv-failure">The web browser could not be opened.</p>
        <p class="cv-next">Copy this link into a web browser and sign in there; this window waits for your return.</p>
        <p class="cv-link-text">{link}</p>
      </div>
      <button type="button" class="cv-button" onClick={() => void copy()}>Copy link</button>
      <Note text={copied} />
      <ErrorNote text={error} />
    </>
  );
}

// Where a sign-in return lands while another view is open: its outcome, with the way to Account.
export function ReturnNotice({ path }: { path: string }) {
  const [r, setR] = useState(returnOutcome());
  useEffect(() => { setR(returnOutcome()); return watchReturn(setR); }, []);
  const onAccount = path === "/signin" || path === "/callback";
  useEffect(() => { if (onAccount && r) clearReturn(); }, [onAccount, r]);
  const shown = onAccount ? null : r;
  return (
    <div class="cv-return-notice" aria-live="polite">
      {shown && (
        <div class={shown.kind === "signed-in" ? "success-message" : "error-message"} role={shown.kind === "signed-in" ? "status" : "alert"}>
          <span class="cv-grow">{shown.kind === "signed-in" ? "You are signed in." : shown.kind === "lost" ? shown.text : `Sign-in did not complete: ${shown.text}`}</span>
          <RouteLink to="/signin">Open Account</RouteLink>
          <button type="button" class="cv-button" onClick={clearReturn}>Dismiss</button>
        </div>
      )}
    </div>
  );
}

// "#/callback?…": a return that reached a page instead of the deep link. It is relayed to every
// window, where the one that started the sign-in picks it up; the address stays as it came.
export function CallbackView({ query }: { query: URLSearchParams }) {
  const [relayed, setRelayed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const code = query.get("code");
    const state = query.get("state");
    const failure = query.get("error_description") ?? query.get("error");
    const relay = failure !== null
      ? invoke("emit_oauth_error", { error: failure })
      : code !== null && state !== null
        ? invoke("emit_oauth_callback", { code, state })
        : Promise.reject(new Error("This sign-in return holds no code."));
    relay.then(() => setRelayed(true), (e) => setError(errorText(e)));
  }, []);
  if (relayed) return <SignInView />;
  return (
    <div class="cv-view">
      {error ? <ErrorNote text={error} /> : <div class="loader-container"><div class="loader" aria-hidden="true" /><p class="loader-text" role="status">Completing sign-in…</p></div>}
    </div>
  );
}
