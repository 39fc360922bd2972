import { useEffect, useReducer, useRef } from "react";
import { useViewWatch } from "../contexts";

export interface Picture {
  base64: string;
  media_type: string;
}

/** The picture pair when the value is one, else null. */
export function pictureOf(value: unknown): Picture | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const { base64, media_type } = value as Record<string, unknown>;
  return typeof base64 === "string" && typeof media_type === "string" ? { base64, media_type } : null;
}

/** The bytes of a base64 text (blanks and line breaks allowed); throws when it is not base64. */
export function base64Bytes(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

const IMAGE_TYPE = /^image\/[A-Za-z0-9.+-]+$/;

/** A new object address for the picture's bytes; only image media types become one. */
export function pictureUrl(picture: Picture): string {
  const type = picture.media_type.trim().toLowerCase();
  // Anything else could be opened as a page of the window's own origin.
  if (!IMAGE_TYPE.test(type)) throw new Error(`not an image media type: ${picture.media_type}`);
  return URL.createObjectURL(new Blob([base64Bytes(picture.base64)], { type }));
}

export const MISSING_MEDIA_TYPE = "A picture has no media_type, so it can't be shown: pass { base64, media_type }.";
export const unreadablePicture = (mediaType: string) => `A ${mediaType} picture can't be shown: its base64 isn't a picture the window can read.`;

const MAKING_BUDGET_MS = 10;

export type CachedPicture = { state: "waiting" } | { state: "failed" } | { state: "made"; url: string };

interface Entry {
  mediaType: string;
  url: string | null;
}

const hasMediaType = (picture: Partial<Picture>) => typeof picture.media_type === "string" && picture.media_type.trim() !== "";

/**
 * One object address per distinct base64 text per component, made after drawing and freed when
 * its picture leaves the list and when the component goes.
 */
export function usePictureCache(pictures: ReadonlyArray<Partial<Picture> | null | undefined>) {
  const cache = useRef(new Map<string, Entry>());
  const warned = useRef({ missing: false, unreadable: new Set<string>() });
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const watch = useViewWatch();

  useEffect(() => {
    const map = cache.current;
    const wanted = new Set<string>();
    let made = false;
    // Making a Blob costs the browser about a millisecond; a pass that brings many new pictures
    // (a fast scroll through a large grid) spreads them over frames instead of stalling one.
    const until = performance.now() + MAKING_BUDGET_MS;
    let left = false;
    for (const picture of pictures) {
      if (!picture || typeof picture !== "object" || typeof picture.base64 !== "string") continue;
      if (!hasMediaType(picture)) {
        if (!warned.current.missing) {
          warned.current.missing = true;
          watch?.problem("warn", MISSING_MEDIA_TYPE);
        }
        continue;
      }
      const mediaType = picture.media_type as string;
      wanted.add(picture.base64);
      const entry = map.get(picture.base64);
      if (entry && entry.mediaType === mediaType) continue;
      if (made && performance.now() > until) {
        left = true;
        continue;
      }
      if (entry?.url) URL.revokeObjectURL(entry.url);
      let url: string | null;
      try {
        url = pictureUrl({ base64: picture.base64, media_type: mediaType });
      } catch {
        url = null;
      }
      map.set(picture.base64, { mediaType, url });
      if (url === null && !warned.current.unreadable.has(picture.base64)) {
        warned.current.unreadable.add(picture.base64);
        watch?.problem("warn", unreadablePicture(mediaType));
      }
      made = true;
    }
    for (const [base64, entry] of map) {
      if (wanted.has(base64)) continue;
      if (entry.url) URL.revokeObjectURL(entry.url);
      map.delete(base64);
    }
    if (!left) {
      if (made) redraw();
      return;
    }
    // What was made shows, and the rest is made, at the next frame.
    if (typeof requestAnimationFrame !== "function") {
      const timer = setTimeout(() => redraw(), 16);
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(() => redraw());
    return () => cancelAnimationFrame(frame);
  });

  useEffect(() => {
    const map = cache.current;
    return () => {
      for (const entry of map.values()) if (entry.url) URL.revokeObjectURL(entry.url);
      map.clear();
    };
  }, []);

  const lookUp = (picture: Partial<Picture> | null | undefined): CachedPicture => {
    if (!picture || typeof picture.base64 !== "string" || !hasMediaType(picture)) return { state: "failed" };
    const entry = cache.current.get(picture.base64);
    if (!entry || entry.mediaType !== picture.media_type) return { state: "waiting" };
    return entry.url ? { state: "made", url: entry.url } : { state: "failed" };
  };
  /** Reports a picture the window could not read, once per picture. */
  const unreadable = (picture: Partial<Picture> | null | undefined) => {
    if (!picture || typeof picture.base64 !== "string") return;
    if (warned.current.unreadable.has(picture.base64)) return;
    warned.current.unreadable.add(picture.base64);
    watch?.problem("warn", unreadablePicture(String(picture.media_type ?? "")));
  };
  return { lookUp, unreadable };
}

/** Per picture its object address once made, else null. */
export function usePictureUrls(pictures: ReadonlyArray<Picture | null>): Array<string | null> {
  const { lookUp } = usePictureCache(pictures);
  return pictures.map((picture) => {
    const found = lookUp(picture);
    return found.state === "made" ? found.url : null;
  });
}

export function usePicture(picture: Picture | null): string | null {
  return usePictureUrls([picture])[0];
}
