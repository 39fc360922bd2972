import { createContext, useCallback, useContext, useEffect, useRef, useState, type CSSProperties, type ReactNode, type Ref, type UIEvent } from "react";
import { cx } from "../classes";

/** How far from the bottom (px) a scroll upwards stops following, and how near it follows again. */
export const FOLLOW_STOP_PX = 2;
export const FOLLOW_RESUME_PX = 48;

export interface ScrollBoxProps {
  label?: string;
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
  boxRef?: Ref<HTMLDivElement>;
  contentRef?: Ref<HTMLDivElement>;
  onScroll?: (event: UIEvent<HTMLDivElement>) => void;
  contentStyle?: CSSProperties;
  [data: `data-${string}`]: string | undefined;
}

function setRef<T>(ref: Ref<T> | undefined, value: T) {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T }).current = value;
}

/** The scroll box of a conversation: a focusable log without a focus ring when a pointer gave it focus. */
export function ScrollBox({ label, className, style, children, boxRef, contentRef, onScroll, contentStyle, ...data }: ScrollBoxProps) {
  const [pointerFocus, setPointerFocus] = useState(false);
  const pressed = useRef(false);
  // Stable while the refs are: a new one each drawing would hand the box over again every time.
  const giveBox = useCallback((element: HTMLDivElement | null) => setRef(boxRef, element), [boxRef]);
  const giveContent = useCallback((element: HTMLDivElement | null) => setRef(contentRef, element), [contentRef]);
  return (
    <div
      {...data}
      ref={giveBox}
      className={cx("ui-chat-scroll ui-own-surface", className)}
      role="log"
      aria-label={label}
      tabIndex={0}
      style={style}
      data-pointer={pointerFocus ? "" : undefined}
      onPointerDown={() => {
        pressed.current = true;
      }}
      onPointerUp={() => {
        pressed.current = false;
      }}
      onFocus={(event) => {
        if (event.target === event.currentTarget) setPointerFocus(pressed.current);
      }}
      onBlur={(event) => {
        if (event.target === event.currentTarget) setPointerFocus(false);
        pressed.current = false;
      }}
      onScroll={onScroll}
    >
      <div ref={giveContent} className="ui-chat-scroll-content" style={contentStyle}>
        {children}
      </div>
    </div>
  );
}

/**
 * Follows the bottom: while following, any change of size keeps it there. Scrolling up by more
 * than 2 px stops following; coming back within 48 px of the bottom starts it again.
 */
export function useFollowBottom(box: { current: HTMLElement | null }, content: { current: HTMLElement | null }) {
  const following = useRef(true);
  const last = useRef({ height: -1, scrollHeight: 0, top: 0 });
  const toBottom = () => {
    const element = box.current;
    if (!element) return;
    element.scrollTop = element.scrollHeight;
    last.current = { height: element.clientHeight, scrollHeight: element.scrollHeight, top: element.scrollTop };
  };
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    toBottom();
    if (typeof ResizeObserver === "undefined") return;
    // A hidden box loses its scroll place without a scroll event: shown again it would sit at the
    // top while what it holds (a windowed list) still stands where the view was. It goes back there.
    let hidden = false;
    const observer = new ResizeObserver(() => {
      if (element.clientHeight === 0) {
        hidden = true;
        return;
      }
      const shownAgain = hidden;
      hidden = false;
      if (following.current) toBottom();
      else if (shownAgain && element.scrollTop !== last.current.top) element.scrollTop = last.current.top;
    });
    observer.observe(element);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
    // The box and its content live as long as the component.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onScroll = () => {
    const element = box.current;
    // A hidden box has no place to keep.
    if (!element || element.clientHeight === 0) return;
    const before = last.current;
    if (element.clientHeight !== before.height) {
      if (following.current) toBottom();
      else last.current = { height: element.clientHeight, scrollHeight: element.scrollHeight, top: element.scrollTop };
      return;
    }
    const distance = Math.min(element.scrollHeight, before.scrollHeight) - element.clientHeight - element.scrollTop;
    if (element.scrollTop < before.top && distance > FOLLOW_STOP_PX) following.current = false;
    else if (distance <= FOLLOW_RESUME_PX) following.current = true;
    last.current = { height: element.clientHeight, scrollHeight: element.scrollHeight, top: element.scrollTop };
  };
  return { onScroll, following };
}

const NOT_FOLLOWING = { current: false };
const FollowingContext = createContext<{ readonly current: boolean }>(NOT_FOLLOWING);

/** Whether the surrounding chat scroll box keeps its view at the bottom just now (a ref, read when needed). */
export function useFollowing(): { readonly current: boolean } {
  return useContext(FollowingContext);
}

/** A scroll box that sticks to the newest message while the person has not scrolled away. */
export function ChatScroll({
  label,
  children,
  className,
  style,
  boxRef,
}: {
  label?: string;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
  boxRef?: Ref<HTMLDivElement>;
}) {
  const box = useRef<HTMLDivElement | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const { onScroll, following } = useFollowBottom(box, content);
  const giveBox = useCallback(
    (element: HTMLDivElement | null) => {
      box.current = element;
      setRef(boxRef, element);
    },
    [boxRef],
  );
  return (
    <ScrollBox label={label} className={className} style={style} boxRef={giveBox} contentRef={content} onScroll={onScroll}>
      <FollowingContext.Provider value={following}>{children}</FollowingContext.Provider>
    </ScrollBox>
  );
}
