// A view of 300 or 1,000 rows in a view host's profiler, pressed again and again with the recorder on or
// off; and a host of 5,000 elements changed 60 times a second under the change-mark watch.
import { Profiler, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { InteractionRecorder, pageClock, ProfiledView, RecorderContext, watchInput } from "../../src/recorder";
import { watchNewBuild } from "../../src/recorder/change-marks";

// "profiler" is React's own timing alone: the view in a `Profiler` whose onRender does nothing, and
// no recorder, so what the recorder adds beyond React's is "on" less "profiler".
type Mode = "on" | "off" | "profiler";

const nothing = () => undefined;

declare global {
  interface Window {
    __bench: {
      presses(mode: Mode, count: number, rows: number): Promise<Array<{ work: number; paint: number }>>;
      marks(on: boolean): Promise<{ passes: number; passMs: number; totalMs: number }>;
    };
  }
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function Rows({ rows }: { rows: number }) {
  const [round, setRound] = useState(0);
  return (
    <div data-module="bench" data-view="rows">
      <button id="press" onClick={() => setRound((n) => n + 1)}>
        Press {round}
      </button>
      <ul>
        {Array.from({ length: rows }, (_, at) => (
          <li key={at}>
            Row {at} of round {round}
          </li>
        ))}
      </ul>
    </div>
  );
}

let root: Root | null = null;

window.__bench = {
  async presses(mode, count, rows) {
    const on = mode === "on";
    root?.unmount();
    const holder = document.getElementById("root")!;
    root = createRoot(holder);
    const recorder = on ? new InteractionRecorder(pageClock()) : null;
    const stopInput = recorder ? watchInput(document, recorder) : () => undefined;
    flushSync(() =>
      root!.render(
        recorder ? (
          <RecorderContext.Provider value={{ recorder, within: null }}>
            <ProfiledView view="bench/rows" drawing="d1">
              <Rows rows={rows} />
            </ProfiledView>
          </RecorderContext.Provider>
        ) : mode === "profiler" ? (
          <Profiler id="bench/rows" onRender={nothing}>
            <Rows rows={rows} />
          </Profiler>
        ) : (
          <Rows rows={rows} />
        ),
      ),
    );
    const times: Array<{ work: number; paint: number }> = [];
    for (let press = 0; press < count; press++) {
      await frame();
      const button = document.getElementById("press")!;
      const start = performance.now();
      button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      flushSync(() => button.click());
      const work = performance.now() - start;
      await frame();
      times.push({ work, paint: performance.now() - start });
    }
    stopInput();
    recorder?.stop();
    return times;
  },

  async marks(on) {
    root?.unmount();
    root = null;
    const host = document.getElementById("root")!;
    host.innerHTML = "";
    const list = document.createElement("div");
    for (let at = 0; at < 1_250; at++) {
      const row = document.createElement("div");
      row.innerHTML = `<span>Row ${at}</span><b>${at % 7}</b><i>note</i>`;
      list.append(row);
    }
    host.append(list);
    let passes = 0;
    let passMs = 0;
    const stop = on
      ? watchNewBuild(host, {
          requestFrame: (callback) => {
            const handle = requestAnimationFrame(() => {
              const start = performance.now();
              callback();
              passMs += performance.now() - start;
              passes++;
            });
            return () => cancelAnimationFrame(handle);
          },
          later: (ms, run) => {
            const timer = setTimeout(run, ms);
            return () => clearTimeout(timer);
          },
        })
      : () => undefined;
    let busy = 0;
    for (let change = 0; change < 60; change++) {
      await new Promise((resolve) => setTimeout(resolve, 1000 / 60));
      const before = performance.now();
      (list.children[(change * 97) % list.children.length].firstElementChild as HTMLElement).textContent = `Changed ${change}`;
      busy += performance.now() - before;
      await frame();
    }
    stop();
    return { passes, passMs, totalMs: busy + passMs };
  },
};
