// A windowed photo grid of a given size, mounted on demand and measured in the page.
import "../../src/styles/index.css";
import "./bench.css";
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { PhotoGrid, type Photo } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __bench: { mount(count: number): Promise<number>; scroll(frames: number): Promise<number>; alive(): Promise<number> };
  }
}

let alive = 0;
const make = URL.createObjectURL.bind(URL);
const free = URL.revokeObjectURL.bind(URL);
URL.createObjectURL = (object) => {
  alive++;
  return make(object);
};
URL.revokeObjectURL = (url) => {
  alive--;
  free(url);
};

const PIXEL = atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
// Each photo its own base64 text, as real photos are: a few bytes after the picture's end make it distinct.
function photos(count: number): Photo[] {
  return Array.from({ length: count }, (_, at) => ({
    id: `p${at}`,
    picture: { base64: btoa(PIXEL + String(at).padStart(6, "0")), media_type: "image/png" },
    alt: `Photo ${at}`,
  }));
}
const dayOf = (photo: Photo) => {
  const day = Math.floor(Number(photo.id.slice(1)) / 37);
  return { key: `d${day}`, label: `Day ${day}` };
};

function Mounted({ list, done }: { list: Photo[]; done: () => void }) {
  useLayoutEffect(done, [done]);
  return (
    <div className="bench-scroller" id="scroller">
      <PhotoGrid label="Library" photos={list} groupOf={dayOf} />
    </div>
  );
}

startWords();
window.__bench = {
  mount(count) {
    const list = photos(count);
    return new Promise((resolve) => {
      const start = performance.now();
      const root = createRoot(document.getElementById("root")!);
      // Measured to the first painted frame in which every drawn tile shows its picture.
      const done = () => {
        const check = () => {
          if (document.querySelector(".ui-photo-grid-tile") && !document.querySelector("span.ui-photo-grid-tile")) resolve(performance.now() - start);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      };
      root.render(<Mounted list={list} done={done} />);
    });
  },
  scroll(frames) {
    const scroller = document.getElementById("scroller")!;
    return new Promise((resolve) => {
      let last = performance.now();
      let longest = 0;
      let left = frames;
      const step = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (left-- <= 0) return resolve(longest);
        scroller.scrollTop += 400;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
  },
  // Once every drawn tile shows its picture.
  alive: () =>
    new Promise((resolve) => {
      const check = () => {
        if (!document.querySelector("span.ui-photo-grid-tile")) resolve(alive);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }),
};
