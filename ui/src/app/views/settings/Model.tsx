import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke, listen } from "../../bridge";
import type { ModelStatus } from "../../core";
import { options, saveOptions } from "../../options";
import { ErrorNote, Note, Progress, Section, useEvents, useTask } from "../../ui";


const MODELS = ["tiny.en", "base.en", "small.en", "tiny", "base", "small"];

export function ModelSection() {
  const [model, setModel] = useState(options().model);
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [progress, setProgressState] = useState<number | null>(null);
  const reached = useRef<number | null>(null);
  const setProgress = (p: number | null) => { reached.current = p; setProgressState(p); };
  const [amount, setAmount] = useState<{ total_mb: number } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [cut, setCut] = useState<number | null>(null);
  const task = useTask();
  const refresh = (m: string) => invoke("get_whisper_model_status", { model: m }).then(setStatus, (e) => task.setError(errorText(e)));
  useEffect(() => { void refresh(model); }, [model]);
  useEvents(async () => [
    // How far a cut-off download came is only told once bytes came: a refusal at the start (a
    // model the server does not have) is no download that stopped.
    await listen("whisper:download-start", () => setProgressState(0)),
    await listen("whisper:download-progress", (p) => {
      setProgress(Number(p?.progress ?? 0));
      // The core counts whole MB: the part done is read from the percentage instead.
      setAmount({ total_mb: Number(p?.total_mb ?? 0) });
    }),
    await listen("whisper:download-complete", (p) => {
      setProgress(100);
      setNote(p?.cached ? "The model is already downloaded (cached)." : "The model is downloaded.");
    }),
  ]);
  const download = async () => {
    setNote(null);
    setCut(null);
    setProgress(null);
    setAmount(null);
    const done = await task.run(async () => {
      await invoke("download_whisper_model", { model });
      await refresh(model);
      return true;
    });
    // A download cut off leaves no half bar behind: it says how far it came instead.
    if (!done) {
      const p = reached.current;
      setCut(p !== null && p < 100 ? p : null);
      setProgress(null);
      await refresh(model);
    }
  };
  const running = task.busy && progress !== null;
  const mb = (n: number) => (n < 10 ? n.toFixed(1) : n.toFixed(0));
  return (
    <Section title="Speech model">
      <div class="cv-row">
        <label class="cv-field">
          <span>Model</span>
          <select value={model} onChange={(e) => {
            setModel(e.currentTarget.value); saveOptions({ model: e.currentTarget.value }); setNote(null); setProgress(null); setCut(null); task.setError(null);
          }}>
            {MODELS.map((m) => <option value={m}>{m}</option>)}
          </select>
        </label>
        <button type="button" class="cv-button" disabled={task.busy} onClick={() => void download()}>Download model</button>
      </div>
      {progress !== null && <Progress label="Model download" value={progress} />}
      <p role="status" aria-live="polite">
        {running ? `Downloading: ${amount ? `${mb((amount.total_mb * (progress ?? 0)) / 100)} of ${mb(amount.total_mb)} MB, ` : ""}${progress} %`
          : status ? (status.downloaded ? `Downloaded (${status.size_mb} MB) at ${status.path}`
            : cut !== null ? `Not downloaded: the download stopped at ${cut} %, and nothing of it was kept.` : "Not downloaded yet.") : ""}
      </p>
      <Note text={note} />
      <p class="cv-hint">Nothing in this version uses the model file yet: dictation goes to the transcription service.</p>
      <ErrorNote text={task.error} />
    </Section>
  );
}
