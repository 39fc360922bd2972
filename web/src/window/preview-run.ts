import { ANIMATION_WAIT_MS, HOVER_MS, type PreviewClick, type PreviewPoint, type PreviewRequest } from "./preview-rules";

/** What a preview run waits on and acts through; the window hands in the page's, tests fakes. */
export interface RunWorld {
  now(): number;
  sleep(ms: number): Promise<void>;
  /** Nothing the view does with the engine is pending, and a settle round went by quietly. */
  settled(): Promise<void>;
  /** Every load of view code has finished, then one settle round. */
  codeDrawn(): Promise<void>;
  /** Running animations with an end have finished, or the time is up. */
  animations(limitMs: number): Promise<void>;
  /** Each gives the problem text when there is nothing to act on. */
  click(click: PreviewClick): string | undefined;
  rest(point: PreviewPoint): string | undefined;
  /** "shell.previewAt"; a failure ends the run with its message. */
  at(index: number, takenMs: number): Promise<unknown>;
  /** False once the run's inputs changed: it then ends without a report. */
  live(): boolean;
}

export type RunOutcome = { drawn: true } | { problem: string } | null;

const ABANDONED = Symbol("abandoned");

/** Longest single timer the platform keeps; longer waits are chained. */
const LONGEST_TIMER_MS = 2_147_483_647;

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => {
      if (left <= 0) return resolve();
      const now = Math.min(left, LONGEST_TIMER_MS);
      setTimeout(() => step(left - now), now);
    };
    step(ms);
  });
}

/** Waits for the clicks, the pointer and the moments a preview asks for, in order. */
export async function runPreview(request: PreviewRequest, world: RunWorld): Promise<RunOutcome> {
  const go = async <T>(promise: Promise<T>): Promise<T> => {
    const value = await promise;
    if (!world.live()) throw ABANDONED;
    return value;
  };
  type Step = { kind: "click"; click: PreviewClick } | { kind: "point"; point: PreviewPoint };
  const afterStep = async (step: Step) => {
    if (step.kind === "click") {
      await go(world.settled());
      await go(world.animations(ANIMATION_WAIT_MS));
    } else {
      await go(world.sleep(HOVER_MS));
      await go(world.settled());
    }
  };

  try {
    const steps: Step[] = request.clicks.map((click) => ({ kind: "click", click }));
    if (request.point) steps.push({ kind: "point", point: request.point });
    if (steps.length > 0 || request.times.length === 0) await go(world.settled());
    else await go(world.codeDrawn());

    for (const [index, step] of steps.entries()) {
      if (index > 0) await afterStep(steps[index - 1]);
      const problem = step.kind === "click" ? world.click(step.click) : world.rest(step.point);
      if (problem !== undefined) return { problem };
    }

    const start = world.now();
    for (const [index, moment] of request.times.entries()) {
      const left = start + moment - world.now();
      if (left > 0) await go(world.sleep(left));
      await go(world.at(index, Math.round(world.now() - start)));
    }

    if (steps.length > 0) await afterStep(steps[steps.length - 1]);
    await go(world.settled());
    await go(world.sleep(request.runMs));
    return { drawn: true };
  } catch (error) {
    if (error === ABANDONED || !world.live()) return null;
    return { problem: error instanceof Error ? error.message : String(error) };
  }
}
