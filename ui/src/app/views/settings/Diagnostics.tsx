import { useState } from "preact/hooks";
import { runDiagnostics, type DiagnosticsReport } from "../../diagnostics";
import { ErrorNote, Section, Spinner, useTask } from "../../ui";

export function DiagnosticsSection() {
  const task = useTask();
  const [report, setReport] = useState<DiagnosticsReport | null>(null);
  return (
    <Section title="Diagnostics">
      <button type="button" class="cv-button" disabled={task.busy} onClick={() => void task.run(async () => setReport(await runDiagnostics()))}>Run diagnostics</button>
      {task.busy && <p role="status"><Spinner caption="Running…" /></p>}
      {report && (
        <dl class="cv-facts" aria-live="polite">
          <dt>Cache storage</dt><dd>{report.cache ? "available" : "not available"}</dd>
          <dt>Inference runtime</dt><dd>{report.inference}</dd>
        </dl>
      )}
      <ErrorNote text={task.error} />
    </Section>
  );
}
