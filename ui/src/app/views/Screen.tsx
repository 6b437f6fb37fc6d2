import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge";
import type { Analysis, MeetingSummary, Shot } from "../core";
import { ErrorNote, Note, Section, Spinner, Unavailable, useTask } from "../ui";
import { SummaryParts } from "../summary";



const TYPES: [string, string][] = [["meeting", "Meeting"], ["productivity", "Productivity"], ["attention", "Attention"], ["general", "General"]];

function CaptureSection() {
  const capture = useTask();
  const save = useTask();
  const analysis = useTask();
  const [shot, setShot] = useState<Shot | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);  // the folder it was saved in
  const show = useTask();
  const [type, setType] = useState("meeting");
  const [context, setContext] = useState("");
  const [result, setResult] = useState<Analysis | null>(null);
  useEffect(() => () => { if (url) URL.revokeObjectURL(url); }, [url]);
  const take = () => capture.run(async () => {
    const r = await invoke("capture_screenshot");
    setShot(r);
    setResult(null);
    setSaved(null);
    show.setError(null);
    setUrl(URL.createObjectURL(new Blob([new Uint8Array(r.data)], { type: "image/png" })));
  });
  const keep = () => save.run(async () => {
    if (!shot) return;
    setSaved(null);
    show.setError(null);
    await invoke("save_screenshot", { imageData: shot.data });
    const res = await invoke("get_resources");
    setSaved(res.screenshots_dir);
  });
  const reveal = () => show.run(async () => {
    if (saved) await invoke("plugin:opener|reveal_item_in_dir", { path: saved });
  });
  const analyze = () => analysis.run(async () => {
    if (!shot) return;
    setResult(null);
    setResult(await invoke("analyze_screenshot", { imageData: shot.data, analysisType: type, context: context.trim() || undefined }));
  });
  if (capture.missing) return <Section title="Screen"><Unavailable what="Screen capture" /></Section>;
  return (
    <Section title="Screen">
      <div class="cv-row">
        <button type="button" class="cv-button cv-primary" disabled={capture.busy} onClick={() => void take()}>Capture screen</button>
        <button type="button" class="cv-button" disabled={!shot || save.busy} onClick={() => void keep()}>Save screenshot</button>
        {saved && <button type="button" class="cv-button" disabled={show.busy} onClick={() => void reveal()}>Show folder</button>}
      </div>
      {capture.busy && <Spinner caption="Capturing…" />}
      <ErrorNote text={capture.error} />
      <Note text={saved && `The screenshot is saved in ${saved}.`} />
      <ErrorNote text={save.error ?? show.error} />
      {shot && url && (
        <figure class="cv-shot">
          <img src={url} alt="Captured screen" width={shot.width} height={shot.height} />
          <figcaption>{`${shot.width} × ${shot.height} pixels, ${shot.data.length} bytes`}</figcaption>
        </figure>
      )}
      <div class="cv-row">
        <label class="cv-field">
          <span>Analysis type</span>
          <select value={type} onChange={(e) => setType(e.currentTarget.value)}>
            {TYPES.map(([v, n]) => <option value={v}>{n}</option>)}
          </select>
        </label>
        <label class="cv-field cv-grow">
          <span>Analysis context</span>
          <input type="text" value={context} placeholder="what the screen is about" onInput={(e) => setContext(e.currentTarget.value)} />
        </label>
        <button type="button" class="cv-button" disabled={!shot || analysis.busy} onClick={() => void analyze()}>Analyze screenshot</button>
      </div>
      {analysis.busy && <Spinner caption="Analyzing… (this can take up to two minutes)" />}
      <ErrorNote text={analysis.missing ? "Screen analysis is not available in this build." : analysis.error} />
      {result && (
        <div class="cv-analysis" aria-label="Analysis">
          <p>{result.description}</p>
          <ul class="cv-list" aria-label="Screen insights">
            {result.insights.map((i) => <li><strong>{i.title}</strong><span class="cv-grow">{`${i.description} (${i.importance}) ${i.suggested_action}`}</span></li>)}
          </ul>
          <ul class="cv-list" aria-label="Detected elements">
            {result.detected_elements.map((d) => <li>{`${d.element_type}: ${d.text} at ${d.position.x}, ${d.position.y}, ${d.position.width} × ${d.position.height}`}</li>)}
          </ul>
          <p class="cv-hint">{`Took ${result.processing_time.toFixed(1)} s.`}</p>
        </div>
      )}
    </Section>
  );
}

function SummarySection() {
  const task = useTask();
  const [text, setText] = useState("");
  const [summary, setSummary] = useState<MeetingSummary | null>(null);
  const go = () => task.run(async () => {
    setSummary(null);
    setSummary(await invoke("summarize_transcript", { transcript: text }));
  });
  return (
    <Section title="Transcript summary">
      <label class="cv-field">
        <span>Transcript to summarize</span>
        <textarea rows={5} value={text} onInput={(e) => setText(e.currentTarget.value)} />
      </label>
      <div class="cv-row">
        <button type="button" class="cv-button cv-primary" disabled={task.busy || !text.trim()} onClick={() => void go()}>Summarize</button>
      </div>
      {task.busy && <Spinner caption="Summarizing…" />}
      <ErrorNote text={task.missing ? "Summaries are not available in this build." : task.error} />
      {summary && <SummaryParts summary={summary} />}
    </Section>
  );
}

export function ScreenView() {
  return (
    <div class="cv-view">
      <h1>Screen and AI</h1>
      <CaptureSection />
      <SummarySection />
    </div>
  );
}
