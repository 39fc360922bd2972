import { useWords } from "../words";
import { word } from "../words/current";
import { failedBecause, isRefusalReason, isSourceReason } from "./errors";

/** The person's words for a failure, or null when it has none. */
export function failureWords(error: unknown): string | null {
  if (typeof error === "object" && error !== null && (error as { spoken?: unknown }).spoken === true) {
    return String((error as { message?: unknown }).message ?? "");
  }
  const reason = failedBecause(error);
  return reason ? word(`sdk.refused.${reason}`) : null;
}

export function sayFailure(error: unknown): string {
  return failureWords(error) ?? word("sdk.failed");
}

export interface Refused {
  reason: string;
  retriable: boolean;
}

/** Words for a record's refused change: `{problem, failed_because}`. */
export function refusedOf(record: { problem?: unknown; failed_because?: unknown }): Refused | null {
  if (record.problem === null || record.problem === undefined) return null;
  const because = record.failed_because;
  const known = isSourceReason(because) || isRefusalReason(because);
  return {
    reason: word(known ? `sdk.refused.${because}` : "sdk.refused.other"),
    retriable: because !== "account_gone" && because !== "container_gone",
  };
}

export function useRefused(): typeof refusedOf {
  useWords();
  return refusedOf;
}
