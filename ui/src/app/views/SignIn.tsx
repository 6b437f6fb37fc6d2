import { useEffect, useState } from "preact/hooks";
import { authState, beginSignIn, signOut, watchAuth } from "../auth";
import { errorText, invoke } from "../bridge";
import { ErrorNote, Note, Spinner } from "../ui";

function useAuth() {
  const [s, setS] = useState(authState());
  useEffect(() => { setS(authState()); return watchAuth(setS); }, []);  // a change before the effect ran is not lost
  return s;
}

const NO_PASSWORD_SIGN_IN = "Email and password did not sign you in: use your account provider above.";

export function SignInView() {
  const auth = useAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = email.trim() !== "" && password !== "";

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
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      const status = await invoke<{ is_authenticated: boolean }>("login", { credentials: { email, password } });
      if (!status.is_authenticated) setError(NO_PASSWORD_SIGN_IN);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
      setPassword("");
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
          {auth.kind === "pending" && <Spinner caption="Waiting for your account provider…" />}
          {auth.kind === "signed-out" && auth.note && <Note text={auth.note} />}
        </div>
        {auth.kind === "error" && <ErrorNote text={auth.text} />}
        <ErrorNote text={error} />
        {auth.kind === "signed-in" ? (
          <button type="button" class="sign-in-btn enabled" onClick={() => void out()}>Sign out</button>
        ) : (
          <>
            <button type="button" class="google-signin-btn" disabled={busy} onClick={() => void provider()}>
              <span class="google-icon" aria-hidden="true">G</span>
              <span>Sign in with your account provider</span>
            </button>
            <div class="auth-divider" aria-hidden="true" />
            <form onSubmit={(e) => void submit(e)} noValidate>
              <div class="form-group">
                <label for="signin-email">Email</label>
                <input id="signin-email" type="email" autocomplete="username" value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
              </div>
              <div class="form-group">
                <label for="signin-password">Password</label>
                <div class="password-field">
                  <input id="signin-password" type={shown ? "text" : "password"} autocomplete="current-password" value={password}
                    onInput={(e) => setPassword(e.currentTarget.value)} />
                  <button type="button" class="show-password-btn" aria-label={shown ? "Hide password" : "Show password"}
                    aria-pressed={shown} onClick={() => setShown(!shown)}>{shown ? "Hide" : "Show"}</button>
                </div>
              </div>
              <button type="submit" class={`sign-in-btn ${ready && !busy ? "enabled" : "disabled"}`} disabled={!ready || busy}>Sign in</button>
            </form>
          </>
        )}
      </div>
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
