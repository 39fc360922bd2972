type Say = (key: string, params?: Record<string, unknown>) => string;

export interface Problem {
  sentence: string;
  detail: string;
  at: number | null;
}

export interface FailingJob {
  job: string;
  consecutiveFailures: number;
  lastOutcome: string;
  lastError: string | null;
  lastRunAt: string | null;
}

export interface ProblemInputs {
  name: string;
  view: string;
  underConstruction: boolean;
  behind: boolean;
  unfinished: readonly string[];
  issues: ReadonlyArray<{ file: string; line: number; column: number; message: string }>;
  stillRunning: boolean;
  loadError: { message: string; at: number } | null;
  crash: { message: string; at: number } | null;
  fallbackCrash: { message: string; at: number } | null;
  failingJobs: readonly FailingJob[];
}

/** The problems a view host lists, in order. */
export function problemList(input: ProblemInputs, say: Say): Problem[] {
  const list: Problem[] = [];
  const { name, view } = input;
  const running = (key: string) => (input.stillRunning ? `${key}.stillRunning` : key);
  if (!input.underConstruction && input.unfinished.length > 0) {
    const labels = input.unfinished.map((label) => (label.trim() === "" ? "a part with no label" : label)).join(", ");
    list.push({ sentence: say("problem.unfinished", { name }), detail: `The view "${view}" still draws UnderConstruction where its parts belong: ${labels}`, at: null });
  }
  if (!input.underConstruction && !input.behind && input.issues.length > 0) {
    const detail = input.issues.map((issue) => `${issue.file}:${issue.line}:${issue.column} ${issue.message}`).join("\n");
    list.push({ sentence: say(running("problem.code"), { name }), detail, at: null });
  }
  if (!input.underConstruction && input.loadError) {
    list.push({ sentence: say(running("problem.load"), { name }), detail: `The view "${view}" could not load: ${input.loadError.message}`, at: input.loadError.at });
  }
  if (!input.underConstruction && input.crash) {
    const lines = [`The view "${view}" crashed: ${input.crash.message}`];
    if (input.fallbackCrash) lines.push(`The view "${view}" crashed: ${input.fallbackCrash.message}`);
    list.push({ sentence: say(running("problem.crash"), { name }), detail: lines.join("\n"), at: input.crash.at });
  }
  for (const job of input.failingJobs) {
    const error = job.lastError ?? "no error given";
    const timedOut = job.lastOutcome === "timed_out";
    const at = job.lastRunAt ? Date.parse(job.lastRunAt) : NaN;
    list.push({
      sentence: timedOut ? say("problem.job.timedOut", { job: job.job, name }) : say("problem.job.failed", { job: job.job, name, count: job.consecutiveFailures }),
      detail: timedOut ? `The job "${job.job}" took too long and was stopped: ${error}` : `The job "${job.job}" failed ${job.consecutiveFailures} times in a row: ${error}`,
      at: Number.isNaN(at) ? null : at,
    });
  }
  return list;
}

/** The request a person hands their agent to fix a broken module. */
export function fixRequest(module: string, name: string, problems: readonly Problem[]): string {
  return [
    `The module "${module}" (${name}) is broken. Fix it.`,
    "",
    ...problems.map((problem) => `- ${problem.detail}`),
    "",
    `Look at its recent changes in the app home's history to see what broke it, then run \`tovra check ${module}\` until it passes.`,
  ].join("\n");
}

/** How long ago, in words. */
export function ageWords(at: number, now: number, say: Say, shortWhen: (date: Date, now: Date) => string): string {
  const age = now - at;
  if (age < 60_000) return say("problem.when.now");
  if (age < 3_600_000) return say("problem.when.minutes", { count: Math.floor(age / 60_000) });
  if (age < 86_400_000) return say("problem.when.hours", { count: Math.floor(age / 3_600_000) });
  return shortWhen(new Date(at), new Date(now));
}
