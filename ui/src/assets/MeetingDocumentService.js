// Turns the segments of a meeting transcript into a plain-text document.
export function meetingDocument(title, segments) {
  const lines = [title, "=".repeat(title.length), ""];
  for (const { speaker, text } of segments) lines.push(speaker ? `${speaker}: ${text}` : text);
  return lines.join("\n");
}
