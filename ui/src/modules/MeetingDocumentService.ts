// Turns a meeting's transcript, and its summary when there is one, into a plain-text document.
export interface Segment { speaker?: string; text: string }
export interface Summary { summary: string; key_topics: string[]; action_items: string[] }

export function meetingDocument(title: string, segments: Segment[], summary?: Summary | null): string {
  const lines = [title, "=".repeat(title.length), ""];
  if (summary) {
    lines.push("Summary", "", summary.summary, "");
    if (summary.key_topics.length) lines.push("Key topics", "", ...summary.key_topics.map((t) => `- ${t}`), "");
    if (summary.action_items.length) lines.push("Action items", "", ...summary.action_items.map((t) => `- ${t}`), "");
    lines.push("Transcript", "");
  }
  for (const { speaker, text } of segments) lines.push(speaker ? `${speaker}: ${text}` : text);
  return lines.join("\n");
}
