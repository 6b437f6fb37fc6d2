// A summary's parts, as the meeting and the screen analysis show them.
import type { MeetingSummary } from "./core";
export function SummaryParts({ summary }: { summary: MeetingSummary }) {
  return (
    <div class="cv-summary">
      <h3>Summary</h3>
      <p>{summary.summary}</p>
      <h3>Key topics</h3>
      <ul aria-label="Key topics">{summary.key_topics.map((t) => <li>{t}</li>)}</ul>
      <h3>Action items</h3>
      <ul aria-label="Action items">{summary.action_items.map((t) => <li>{t}</li>)}</ul>
    </div>
  );
}
