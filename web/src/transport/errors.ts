export const REFUSAL_REASONS = [
  "asleep",
  "key_prompt_cancelled",
  "key_prompt_open",
  "needs_key",
  "offline",
  "timeout",
  "refused_by_person",
  "set_to_never",
  "no_window",
  "not_allowed_by_system",
  "not_on_this_computer",
  "program_not_allowed",
  "needs_login",
] as const;
export type RefusalReason = (typeof REFUSAL_REASONS)[number];

/** Reasons a data source gives for a change it could not make; kept in records only. */
export const SOURCE_REASONS = ["account_gone", "container_gone", "maybe_sent", "cannot_do_here", "part_gone"] as const;
export type SourceReason = (typeof SOURCE_REASONS)[number];

export function isRefusalReason(value: unknown): value is RefusalReason {
  return typeof value === "string" && (REFUSAL_REASONS as readonly string[]).includes(value);
}

export function isSourceReason(value: unknown): value is SourceReason {
  return typeof value === "string" && (SOURCE_REASONS as readonly string[]).includes(value);
}

/** An error whose message was written for the person and is shown unchanged. */
export class SpokenError extends Error {
  readonly spoken = true;
  constructor(message: string) {
    super(message);
    this.name = "SpokenError";
  }
}

/** An engine refusal with one of the known reasons. */
export class RefusedError extends Error {
  readonly reason: RefusalReason;
  readonly spoken: boolean;
  constructor(message: string, reason: RefusalReason, spoken = false) {
    super(message);
    this.name = "RefusedError";
    this.reason = reason;
    this.spoken = spoken;
  }
}

/** Turns what a command rejected with into one of the page's three error kinds. */
export function pageError(rejection: unknown): Error {
  if (typeof rejection !== "object" || rejection === null || !("message" in rejection)) {
    return new Error(typeof rejection === "string" ? rejection : String(rejection));
  }
  const record = rejection as { message: unknown; reason?: unknown; spoken?: unknown };
  const message = typeof record.message === "string" ? record.message : String(record.message);
  if (isRefusalReason(record.reason)) return new RefusedError(message, record.reason, record.spoken === true);
  if (record.spoken === true) return new SpokenError(message);
  return new Error(message);
}

/** The refusal reason an error carries, or null. */
export function failedBecause(error: unknown): RefusalReason | null {
  if (error instanceof RefusedError) return error.reason;
  if (typeof error === "object" && error !== null && isRefusalReason((error as { reason?: unknown }).reason)) {
    return (error as { reason: RefusalReason }).reason;
  }
  return null;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}
