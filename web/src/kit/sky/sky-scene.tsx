import { createContext, useContext, useEffect, useId, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words";
import { cx } from "../classes";
import { useCovered } from "../overlays";
import {
  FIRST_GEOMETRY,
  PUFFS,
  RAIN,
  SNOW,
  atHour,
  cloudRun,
  cloudsOf,
  coverWordOf,
  depthPattern,
  geometryForBox,
  gustSway,
  hillsOf,
  intensityOf,
  moonAt,
  percentOf,
  rainLean,
  skyPhaseAt,
  snowLean,
  starsOf,
  sunAt,
  windFactor,
  windStrength,
  type Depth,
  type SceneGeometry,
  type SkyPhase,
  type TimeLike,
} from "./geometry";

interface SceneReach extends SceneGeometry {
  id: string;
}
const SceneContext = createContext<SceneReach>({ ...FIRST_GEOMETRY, id: "ui-scene" });
const useScene = () => useContext(SceneContext);

type Styled = { className?: string; style?: CSSProperties };
const vars = (values: Record<string, string | number>, style?: CSSProperties) => ({ ...values, ...style }) as CSSProperties;

/** Whether the scene should move: on screen, in a shown document, not under a dialog. */
function useRunning(ref: React.RefObject<SVGSVGElement | null>): boolean {
  const covered = useCovered();
  const [seen, setSeen] = useState(true);
  const [visible, setVisible] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => setSeen(entries[entries.length - 1]?.isIntersecting ?? true));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  useEffect(() => {
    const changed = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  return seen && visible && !covered;
}

function useGeometry(ref: React.RefObject<SVGSVGElement | null>): SceneGeometry {
  const [geometry, setGeometry] = useState(FIRST_GEOMETRY);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const box = element.getBoundingClientRect();
      const next = geometryForBox(box.width, box.height);
      if (next) setGeometry((now) => (now.width === next.width && now.height === next.height ? now : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return geometry;
}

/** The SVG frame of a scene; its layers read the geometry from it. */
export function Scene({
  label,
  phase = "day",
  motion = true,
  pace,
  children,
  className,
  style,
}: { label?: string; phase?: SkyPhase; motion?: boolean; pace?: number; children?: ReactNode } & Styled) {
  const ref = useRef<SVGSVGElement>(null);
  const geometry = useGeometry(ref);
  const running = useRunning(ref);
  const id = useId().replace(/[^a-zA-Z0-9_]/g, "");
  const paced = typeof pace === "number" && Number.isFinite(pace) ? ({ "--scene-pace": pace / 100 } as CSSProperties) : undefined;
  return (
    <svg
      ref={ref}
      className={cx("ui-scene", className)}
      role="img"
      aria-label={label}
      data-phase={phase}
      data-still={motion === false ? "" : undefined}
      data-paused={running ? undefined : ""}
      viewBox={`0 0 ${geometry.width} ${geometry.height}`}
      preserveAspectRatio="xMidYMax slice"
      style={{ ...paced, ...style }}
    >
      <SceneContext value={{ ...geometry, id: `ui-scene-id${id}` }}>{children}</SceneContext>
    </svg>
  );
}

export function Sky({ className, style }: Styled) {
  const { width, height, horizon, id } = useScene();
  return (
    <g className={cx("ui-scene-sky", className)} style={style}>
      <defs>
        <linearGradient id={`${id}-sky`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" className="ui-scene-sky-top" />
          <stop offset={round(0.75 * (horizon / height))} className="ui-scene-sky-bottom" />
          <stop offset={round(horizon / height)} className="ui-scene-sky-haze" />
        </linearGradient>
      </defs>
      <rect width={width} height={height} fill={`url(#${id}-sky)`} />
    </g>
  );
}

const round = (value: number) => Math.round(value * 1000) / 1000;

export function Sun({ x, y, size = 7 }: { x: number; y: number; size?: number }) {
  const { width, horizon, id } = useScene();
  if (![x, y, size].every(Number.isFinite)) return null;
  return (
    <g className="ui-scene-sun" transform={`translate(${round(x * width)} ${round(y * horizon)})`}>
      <defs>
        <radialGradient id={`${id}-sun`}>
          <stop offset="0" className="ui-scene-sun-glow" />
          <stop offset="1" className="ui-scene-sun-glow ui-scene-glow-edge" />
        </radialGradient>
      </defs>
      <circle className="ui-scene-sun-glow-disc" r={4 * size} fill={`url(#${id}-sun)`} />
      <circle className="ui-scene-sun-disc" r={size} />
    </g>
  );
}

export function Moon({ x, y, size = 6 }: { x: number; y: number; size?: number }) {
  const { width, horizon, id } = useScene();
  if (![x, y, size].every(Number.isFinite)) return null;
  return (
    <g className="ui-scene-moon" transform={`translate(${round(x * width)} ${round(y * horizon)})`}>
      <defs>
        <radialGradient id={`${id}-moon`}>
          <stop offset="0" className="ui-scene-moon-glow" />
          <stop offset="1" className="ui-scene-moon-glow ui-scene-glow-edge" />
        </radialGradient>
        <mask id={`${id}-crescent`}>
          <circle r={size} fill="#fff" />
          <circle cx={round(0.5 * size)} cy={round(-0.3 * size)} r={round(0.82 * size)} fill="#000" />
        </mask>
      </defs>
      <circle r={3.5 * size} fill={`url(#${id}-moon)`} />
      <circle className="ui-scene-moon-disc" r={size} mask={`url(#${id}-crescent)`} />
    </g>
  );
}

export function Stars({ className, style }: Styled) {
  const geometry = useScene();
  return (
    <g className={cx("ui-scene-stars", className)} style={style}>
      {starsOf(geometry).map((star, at) => (
        <circle key={at} cx={star.x} cy={star.y} r={star.r} opacity={star.opacity} />
      ))}
    </g>
  );
}

export function Clouds({ cover, wind = 3, windFrom, rain = 0, drift = true }: { cover?: number; wind?: number; windFrom?: number; rain?: number; drift?: boolean }) {
  const geometry = useScene();
  const { width, height, horizon, id } = geometry;
  const share = percentOf(cover) / 100;
  const u = windFactor(windFrom);
  const clouds = cloudsOf(percentOf(cover), geometry);
  const storm = percentOf(rain) / 100;
  return (
    <g className="ui-scene-clouds" style={vars({ "--scene-wind": round(windStrength(wind) * Math.abs(u)), "--scene-storm": storm })}>
      <defs>
        <linearGradient id={`${id}-veil`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" className="ui-scene-veil-top" />
          <stop offset={round(0.6875 * (horizon / height))} className="ui-scene-veil-bottom" />
          <stop offset={round(0.975 * (horizon / height))} className="ui-scene-veil-bottom" stopOpacity="0" />
        </linearGradient>
        {(["light", "shade"] as const).map((kind) => (
          <radialGradient key={kind} id={`${id}-puff-${kind}`} cy="0.55">
            <stop offset="0" className={`ui-scene-puff-${kind}`} />
            <stop offset="0.35" className={`ui-scene-puff-${kind}`} />
            <stop offset="1" className={`ui-scene-puff-${kind}`} stopOpacity="0" />
          </radialGradient>
        ))}
      </defs>
      <rect className="ui-scene-veil" width={width} height={height} fill={`url(#${id}-veil)`} opacity={round(share * share)} />
      {clouds.map((cloud, at) => {
        const run = drift ? cloudRun(cloud, u, width) : null;
        const h = cloud.height;
        const puffs = PUFFS.map(([cx, cy, rx, ry], k) => (
          <ellipse key={k} cx={round(cx * cloud.width)} cy={round(cy * h)} rx={round(rx * cloud.width)} ry={round(ry * h)} fill={`url(#${id}-puff-${cloud.dark ? "shade" : "light"})`} />
        ));
        const x = round(cloud.x * width);
        const y = round(cloud.y * horizon);
        if (!run) {
          return (
            <g key={at} className="ui-scene-cloud" transform={`translate(${x} ${y})`} opacity={round(cloud.opacity)}>
              {puffs}
            </g>
          );
        }
        return (
          <g key={at} transform={`translate(0 ${y})`} opacity={round(cloud.opacity)}>
            <g
              className="ui-scene-cloud ui-scene-cloud-moving"
              style={vars({ "--scene-x": `${x}px`, "--scene-from": `${run.from}px`, "--scene-to": `${run.to}px`, "--scene-start": run.start, "--scene-span": run.span })}
            >
              {puffs}
            </g>
          </g>
        );
      })}
    </g>
  );
}

function Falling({ kind, amount, wind, windFrom, gusts }: { kind: "rain" | "snow"; amount?: number; wind?: number; windFrom?: number; gusts?: number }) {
  const geometry = useScene();
  const { width, ground, id } = geometry;
  const table = kind === "rain" ? RAIN : SNOW;
  const u = windFactor(windFrom);
  const lean = kind === "rain" ? rainLean(u, wind) : snowLean(u, wind);
  const sway = (kind === "rain" ? 0 : 3) + gustSway(wind, gusts);
  const share = typeof amount === "number" ? amount : 50;
  const drawDrops = (depth: Depth, drops: { x: number; y: number; v: number }[]) =>
    drops.map((drop, at) => {
      if (kind === "snow") return <circle key={at} cx={drop.x} cy={drop.y} r={round(depth.size * (0.75 + 0.5 * drop.v))} />;
      const length = depth.size * 14 * (0.7 + 0.6 * drop.v);
      return <line key={at} x1={drop.x} y1={drop.y} x2={round(drop.x + lean * length)} y2={round(drop.y + length)} strokeWidth={depth.size} />;
    });
  return (
    <g className={`ui-scene-${kind}`} clipPath={`url(#${id}-${kind}-clip)`}>
      <defs>
        <clipPath id={`${id}-${kind}-clip`}>
          <rect width={width} height={ground} />
        </clipPath>
      </defs>
      {table.depths.map((depth, level) => {
        const pattern = depthPattern(depth, table.period, lean, sway, share, geometry);
        const patternId = `${id}-${kind}-${level}`;
        return (
          <g key={level} className="ui-scene-depth" opacity={depth.opacity} style={vars({ "--scene-lag": depth.lag, "--scene-sway": sway })}>
            <g className="ui-scene-swaying">
              <g className="ui-scene-falling" style={vars({ "--scene-drift": `${pattern.drift}px`, "--scene-period": `${table.period}px` })}>
                <g id={patternId}>{drawDrops(depth, pattern.drops)}</g>
                {pattern.copies.map((k) => (
                  <use key={k} href={`#${patternId}`} transform={`translate(${round(k * pattern.drift)} ${k * table.period})`} />
                ))}
              </g>
            </g>
          </g>
        );
      })}
    </g>
  );
}

export function Rain({ wind = 3, ...props }: { amount?: number; wind?: number; windFrom?: number; gusts?: number }) {
  return <Falling kind="rain" wind={wind} {...props} />;
}

export function Snow({ wind = 3, ...props }: { amount?: number; wind?: number; windFrom?: number; gusts?: number }) {
  return <Falling kind="snow" wind={wind} {...props} />;
}

export function Fog({ amount = 50 }: { amount?: number }) {
  const { width, horizon, id } = useScene();
  const opacity = round(0.3 + (0.7 * percentOf(amount)) / 100);
  return (
    <g className="ui-scene-fog" opacity={opacity}>
      <defs>
        <linearGradient id={`${id}-fog`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" className="ui-scene-fog-band" stopOpacity="0" />
          <stop offset="0.5" className="ui-scene-fog-band" />
          <stop offset="1" className="ui-scene-fog-band" stopOpacity="0" />
        </linearGradient>
      </defs>
      <g className="ui-scene-fog-sway">
        <rect x={-30} y={round(horizon - 40.8)} width={width + 60} height={24} fill={`url(#${id}-fog)`} />
        <rect x={-30} y={round(horizon - 21.6)} width={width + 60} height={30} fill={`url(#${id}-fog)`} />
      </g>
    </g>
  );
}

export function Hills({ className, style }: Styled) {
  const geometry = useScene();
  const { far, near } = hillsOf(geometry);
  return (
    <g className={className} style={style}>
      <path className="ui-scene-hills-far" d={far} />
      <path className="ui-scene-hills-near" d={near} />
    </g>
  );
}

export function Ground({ className, style }: Styled) {
  const { width, height, ground } = useScene();
  return <rect className={cx("ui-scene-ground", className)} style={style} x={0} y={ground} width={width} height={round(height - ground)} />;
}

const FIR = "M0 -30L6 -19H3.5L8.5 -10H5L10 -1H1.5V0H-1.5V-1H-10L-5 -10H-8.5L-3.5 -19H-6Z";

export function Tree({ x = 0.5, size = 1 }: { x?: number; size?: number }) {
  const { width, ground } = useScene();
  if (!Number.isFinite(x) || !Number.isFinite(size)) return null;
  return (
    <g className="ui-scene-tree" transform={`translate(${round(x * width)} ${round(ground)}) scale(${size})`}>
      <path d={FIR} />
    </g>
  );
}

const msOf = (time: TimeLike | undefined) => (time instanceof Date ? time.getTime() : typeof time === "number" ? time : NaN);

/** The current time, refreshed on each whole minute. */
function useMinute(given: TimeLike | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (given !== undefined) return;
    let timer: ReturnType<typeof setTimeout>;
    const next = () => {
      timer = setTimeout(
        () => {
          setNow(Date.now());
          next();
        },
        60_000 - (Date.now() % 60_000),
      );
    };
    next();
    return () => clearTimeout(timer);
  }, [given]);
  return given === undefined ? now : msOf(given);
}

export interface SkySceneProps extends Styled {
  time?: TimeLike;
  sunrise?: TimeLike;
  sunset?: TimeLike;
  cover?: number;
  wind?: number;
  windFrom?: number;
  gusts?: number;
  rain?: number;
  snow?: number;
  fog?: number;
  motion?: boolean;
  pace?: number;
  label?: string;
  children?: ReactNode;
}

/** A landscape under the weather of a time of day, worded for assistive technology. */
export function SkyScene({ time, sunrise, sunset, cover, wind = 3, windFrom = 270, gusts, rain = 0, snow = 0, fog = 0, motion = true, pace, label, children, className, style }: SkySceneProps) {
  const say = useWords();
  const now = useMinute(time);
  const rise = sunrise === undefined ? atHour(now, 6) : msOf(sunrise);
  const set = sunset === undefined ? atHour(now, 18) : msOf(sunset);
  const phase = skyPhaseAt(now, rise, set);
  const rained = percentOf(rain);
  const snowed = percentOf(snow);
  const fogged = percentOf(fog);
  const clouded = cover === undefined ? (rained > 0 || snowed > 0 ? 100 : 0) : percentOf(cover);
  const skyShows = clouded < 95;
  const worded =
    label ??
    [
      coverWordOf(clouded) && say(`kit.scene.cover.${coverWordOf(clouded)}`),
      intensityOf(rained) && say(`kit.scene.rain.${intensityOf(rained)}`),
      intensityOf(snowed) && say(`kit.scene.snow.${intensityOf(snowed)}`),
      intensityOf(fogged) && say(`kit.scene.fog.${intensityOf(fogged)}`),
    ].reduce<string>((sky, more) => (more ? say("kit.scene.skyWith", { sky, more }) : sky), say(`kit.scene.sky.${phase}`));
  return (
    <Scene label={worded} phase={phase} motion={motion} pace={pace} className={className} style={style}>
      <Sky />
      {skyShows && phase === "night" ? <Stars /> : null}
      {skyShows ? <Bodies now={now} rise={rise} set={set} /> : null}
      <Clouds cover={clouded} wind={wind} windFrom={windFrom} rain={rained} drift={rained === 0 && snowed === 0 && fogged === 0} />
      <Hills />
      <Ground />
      {children}
      {rained > 0 ? <Rain amount={rained} wind={wind} windFrom={windFrom} gusts={gusts} /> : null}
      {snowed > 0 ? <Snow amount={snowed} wind={wind} windFrom={windFrom} gusts={gusts} /> : null}
      {fogged > 0 ? <Fog amount={fogged} /> : null}
    </Scene>
  );
}

function Bodies({ now, rise, set }: { now: number; rise: number; set: number }) {
  const { horizon } = useScene();
  const sun = sunAt(now, rise, set, horizon);
  const moon = moonAt(now, rise, set, horizon);
  return (
    <>
      {sun ? <Sun x={sun.x} y={sun.y} /> : null}
      {moon ? <Moon x={moon.x} y={moon.y} /> : null}
    </>
  );
}
