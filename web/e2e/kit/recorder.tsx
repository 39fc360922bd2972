// A test page for the interaction recorder on the page's own clock: a view whose quick renders a
// real click starts. React DOM's profiling build, as in the release page, so the profiler reports.
import { useState } from "react";
import { createRoot } from "react-dom/profiling";
import { InteractionRecorder, pageClock, RecorderContext, watchInput } from "../../src/recorder";
import { ProfiledView } from "../../src/recorder/context";

declare global {
  interface Window {
    __recorder: InteractionRecorder;
    __coarse: boolean;
  }
}
const clock = pageClock();
const recorder = new InteractionRecorder(clock);
window.__recorder = recorder;
window.__coarse = clock.coarse === true;
watchInput(document, recorder);

function Clicks() {
  const [count, setCount] = useState(0);
  // Rows enough that a render measures above zero on a clock in tenths of a millisecond.
  return (
    <>
      <button type="button" id="more" onClick={() => setCount((now) => now + 1)}>
        Clicked {count}
      </button>
      <ul>
        {Array.from({ length: 400 }, (_, row) => (
          <li key={row}>{`${row} ${count}`}</li>
        ))}
      </ul>
    </>
  );
}

createRoot(document.getElementById("root") as HTMLElement).render(
  <RecorderContext.Provider value={{ recorder, within: null }}>
    <div data-module="demo" data-view="clicks">
      <ProfiledView view="demo/clicks" drawing="d1">
        <Clicks />
      </ProfiledView>
    </div>
  </RecorderContext.Provider>,
);
