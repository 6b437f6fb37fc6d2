// The meeting's shapes, shared by its state, its kept record and the views.

// "unheard": the core records a meeting that this page cannot capture (its microphone failed
// after a reload); only Stop helps then.
export type MeetingPhase = "idle" | "starting" | "recording" | "paused" | "unheard" | "stopping" | "stopped";

export interface Chunk { n: number; status: "transcribing" | "done" | "failed"; text: string; error: string | null }
export interface Insight { title: string; text: string; timestamp: number }
import type { MeetingStatus, MeetingSummary } from "./core";
export type { MeetingStatus, MeetingSummary };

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

// What the main page tells the overlay's page about the chunks' transcription.
export interface TranscriptionNews { failed: number; total: number; reason: string | null }
