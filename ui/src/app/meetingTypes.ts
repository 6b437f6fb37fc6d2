// The meeting's shapes, shared by its state, its kept record and the views.

// "unheard": the core records a meeting that this page cannot capture (its microphone failed
// after a reload); only Stop helps then.
export type MeetingPhase = "idle" | "starting" | "recording" | "paused" | "unheard" | "stopping" | "stopped";

export interface Chunk { n: number; status: "transcribing" | "done" | "failed"; text: string; error: string | null }
export interface Insight { title: string; text: string; timestamp: number }
export interface MeetingSummary { summary: string; key_topics: string[]; action_items: string[] }

export interface MeetingStatus {
  is_recording: boolean;
  is_paused: boolean;
  start_time: number | null;
  duration: number;
  meeting_mode: boolean;
  on_meetings_tab: boolean;
  overlay_visible: boolean;
}

export interface MeetingState {
  phase: MeetingPhase;
  chunks: Chunk[];
  error: string | null;
  insights: Insight[];
  overlay: boolean;
  summary: MeetingSummary | null;
  notice: string | null;   // what a reload during the meeting cost
  core: MeetingStatus | null;  // the core's record, as its last "meeting-status" event had it
}

// The core's event whenever its meeting record changes; the payload is the record.
export const MEETING_STATUS_EVENT = "meeting-status";

// What the main page tells the overlay's page about the chunks' transcription.
export interface TranscriptionNews { failed: number; total: number; reason: string | null }
