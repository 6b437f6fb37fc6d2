// The meeting's lazily loaded module: the plain-text document of a meeting's transcript and
// summary, and, loaded into an audio worklet, the capture processor (one file serves both, as the
// page may load scripts from its own origin only).
export { CAPTURE_PROCESSOR } from "./captureProcessor";
export interface Segment { speaker?: string; text: string }
import type { MeetingSummary as Summary } from "../app/core";
export type { Summary };

// `note` (chunks missing from the transcript, say) stands under the title.
export function meetingDocument(title: string, segments: Segment[], summary?: Summary | null, note?: string | null): string {
  const lines = [title, "=".repeat(title.length), ""];
  if (note) lines.push(note, "");
  if (summary) {
    lines.push("Summary", "", summary.summary, "");
    if (summary.key_topics.length) lines.push("Key topics", "", ...summary.key_topics.map((t) => `- ${t}`), "");
    if (summary.action_items.length) lines.push("Action items", "", ...summary.action_items.map((t) => `- ${t}`), "");
    lines.push("Transcript", "");
  }
  for (const { speaker, text } of segments) lines.push(speaker ? `${speaker}: ${text}` : text);
  return lines.join("\n");
}
