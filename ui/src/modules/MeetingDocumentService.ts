// Turns the segments of a meeting transcript into a plain-text document.
export interface Segment { speaker?: string; text: string }

export function meetingDocument(title: string, segments: Segment[]): string {
  const lines = [title, "=".repeat(title.length), ""];
  for (const { speaker, text } of segments) lines.push(speaker ? `${speaker}: ${text}` : text);
  return lines.join("\n");
}
