// The program stops with its main window (and on a stop signal). Before it does, what this page
// has in progress ends as its own Stop would, and then the page tells the core it may go.
import { invoke, listen } from "./bridge";
import { finishMeeting, meetingBusy } from "./meeting";
import { store } from "./store";

// The core waits 8 s for the answer; the capture's end takes up to 1.5 s of it.
const SEND_MS = 5000;

const closingStore = store(false);
export const closing = closingStore.get;
export const watchClosing = closingStore.watch;

async function finish() {
  if (meetingBusy()) closingStore.set(true);
  try {
    await finishMeeting(SEND_MS);
  } finally {
    await invoke("plugin:event|emit", { event: "app://close-ready" }).catch(() => undefined);
  }
}

export async function startCloseListener() {
  await listen("app://close-requested", () => void finish());
}
