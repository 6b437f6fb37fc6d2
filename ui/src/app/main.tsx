// Interface shell: mounts into #root and routes by the URL fragment. The sign-in return arrives
// as "#/callback?…"; the meeting overlay window loads its own page.
import { render } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { startAuthListeners } from "./auth";
import { appConfig, lastConfig, loadConfig } from "./options";
import { RouteLink, keepFocusInSight, keepFocusOnDisable, useWatched } from "./ui";
import { commandsAfter } from "./bridge";
import { restoreHotkeys, restoreWindow } from "./restore";
import { dictation, recorder, startDictationListeners, watchDictation, watchRecorder } from "./dictation";
import { meeting, startMeetingListeners, watchMeeting } from "./meeting";
import { closing, startCloseListener, watchClosing } from "./closing";
import { DictationView } from "./views/Dictation";
import { FilesView } from "./views/Files";
import { MeetingView } from "./views/Meeting";
import { OverlayView } from "./views/Overlay";
import { ScreenView } from "./views/Screen";
import { NotFoundView } from "./views/NotFound";
import { SettingsView } from "./views/Settings";
import { CallbackView, ReturnNotice, SignInView } from "./views/SignIn";

function setUpPage() {
  const fonts = document.createElement("link");
  fonts.rel = "stylesheet";
  fonts.href = "/fonts/fonts.css";
  document.head.append(fonts);
  const root = document.documentElement.style;
  root.setProperty("--cv-accent", "#2a8ff7");
  root.setProperty("--button-margin-left", "0px");
  root.setProperty("--cv-font", "Poppins, Mulish, Lato, sans-serif");
  root.fontFamily = "var(--cv-font)";
}

export function route(hash: string) {
  const h = hash.replace(/^#/, "");
  const q = h.indexOf("?");
  return { path: q < 0 ? h : h.slice(0, q), query: new URLSearchParams(q < 0 ? "" : h.slice(q)) };
}

function useRoute() {
  const [hash, setHash] = useState(window.location.hash);
  useEffect(() => {
    const on = () => setHash(window.location.hash);
    window.addEventListener("hashchange", on);
    on();  // a change between the first render and now has no event left to deliver
    return () => window.removeEventListener("hashchange", on);
  }, []);
  return route(hash);
}

// The recorder runs from a hotkey in any view: the bar says so, with its time, from every one.
function useRecordingBadge(): string | null {
  const since = useWatched(() => recorder().startedAt, (w) => watchRecorder((r) => w(r.startedAt)));
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (since === null) return undefined;
    setNow(Date.now());
    const t = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(t);
  }, [since]);
  if (since === null) return null;
  const s = Math.max(0, Math.floor((now - since) / 1000));
  return `recording ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function Nav({ path }: { path: string }) {
  const dictating = useWatched(() => dictation().running, (w) => watchDictation((d) => w(d.running)));
  const recording = useRecordingBadge();
  // The core's record, so a meeting left running shows in the bar from every view.
  const meetingOn = useWatched(() => meeting().core?.is_recording ?? false, (w) => watchMeeting((m) => w(m.core?.is_recording ?? false)));
  const running: Record<string, string | null> = {
    "/": dictating ? "dictation running" : null,
    "/meeting": meetingOn ? "meeting running" : null,
  };
  const links: [string, string][] = [];
  if (appConfig().features.transcription) links.push(["/", "Dictation"]);
  if (appConfig().features.meetings) links.push(["/meeting", "Meeting"]);
  if (appConfig().features.screenshots) links.push(["/screen", "Screen"]);
  links.push(["/files", "Files"], ["/settings", "Settings"], ["/signin", "Account"]);
  const current = path === "" ? "/" : path;
  return (
    <nav class="cv-nav" aria-label="Main">
      <img src="/logo.svg" alt="Corvanta AI" width={135} height={30} />
      <ul>
        {links.map(([to, name]) => (
          <li>
            <RouteLink to={to} current={current === to}>
              {name}
              {running[to] && <> <span class="cv-running" title={running[to] ?? ""}>running</span></>}
              {to === "/" && recording && <> <span class="cv-running cv-recording" title="the recorder is recording">{recording}</span></>}
            </RouteLink>
          </li>
        ))}
      </ul>
    </nav>
  );
}

export function focusViewHeading(doc: Document) {
  const active = doc.activeElement;
  if (active && active !== doc.body && !active.closest(".cv-nav")) return;
  const heading = doc.querySelector<HTMLElement>(".cv-main h1");
  if (!heading) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

function App() {
  const { path, query } = useRoute();
  // Each view opens at its top, not at the scroll position the last one was left at.
  useLayoutEffect(() => { window.scrollTo({ top: 0, behavior: "instant" }); }, [path]);
  // A view chosen in the bar takes the focus at its heading, so the next Tab is its first
  // control rather than the bar's next link. The page's first view leaves the focus alone.
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) { first.current = false; return; }
    focusViewHeading(document);
  }, [path]);
  let view;
  const home = appConfig().features.transcription ? <DictationView /> : <SettingsView />;
  if (path === "" || path === "/") view = home;
  else if (path === "/meeting" && appConfig().features.meetings) view = <MeetingView />;
  else if (path === "/screen" && appConfig().features.screenshots) view = <ScreenView />;
  else if (path === "/files") view = <FilesView />;
  else if (path === "/settings") view = <SettingsView />;
  else if (path === "/signin") view = <SignInView />;
  else if (path === "/callback") view = <CallbackView query={query} />;
  else view = <NotFoundView />;
  const leaving = useWatched(closing, watchClosing);
  return (
    <div class="cv-app">
      <Nav path={path} />
      <main class="cv-main">
        {leaving && <p class="cv-hint" role="status">Closing: the meeting was stopped; its last chunk is sent before the program ends.</p>}
        <ReturnNotice path={path} />
        {view}
      </main>
    </div>
  );
}

function start() {
  setUpPage();
  keepFocusOnDisable();
  keepFocusInSight();
  const root = document.getElementById("root");
  if (!root) return;
  if (window.location.pathname === "/meeting-overlay.html") {
    document.documentElement.classList.add("cv-overlay-page");
    render(<OverlayView />, root);
    return;
  }
  // The first render waits on no answer of the core's: it draws with the last configuration,
  // and commands wait for the listeners (a relayed sign-in return may follow at once).
  commandsAfter(Promise.all([startAuthListeners(), startDictationListeners(), startMeetingListeners(), startCloseListener()]));
  lastConfig();
  render(<App />, root);
  void loadConfig().then((changed) => { if (changed) render(<App />, root); });
  void restoreHotkeys();
  void restoreWindow();
}

start();
