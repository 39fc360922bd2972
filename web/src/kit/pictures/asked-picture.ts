import { useAsked } from "../hooks";
import { pictureOf, usePictureCache, type Picture } from "./pictures";

/** A picture fetched by key: its address once made, and whether fetching or making it failed. */
export function useAskedPicture(key: readonly unknown[] | null | undefined, fetch: () => Promise<Picture | null>, what?: string): { src: string | null; failed: boolean } {
  const asked = useAsked(key, fetch, { what });
  const picture = asked.loading ? null : pictureOf(asked.answer);
  const { lookUp } = usePictureCache([picture]);
  const found = picture ? lookUp(picture) : null;
  const answeredNothing = !asked.loading && asked.error === undefined && key !== null && key !== undefined && picture === null;
  return {
    src: found?.state === "made" ? found.url : null,
    failed: asked.error !== undefined || answeredNothing || found?.state === "failed",
  };
}
