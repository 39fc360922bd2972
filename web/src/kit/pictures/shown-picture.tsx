import { useState, type CSSProperties } from "react";
import { cx } from "../classes";
import { Icon } from "../icon";
import { usePictureCache, type Picture } from "./pictures";

/** A picture drawn as an image; a picture the window cannot read shows the "image-off" icon. */
export function ShownPicture({ picture, alt, className, style }: { picture: Picture | null; alt?: string; className?: string; style?: CSSProperties }) {
  const { lookUp, unreadable } = usePictureCache([picture]);
  const [broken, setBroken] = useState<string | null>(null);
  const found = lookUp(picture);
  if (found.state === "waiting" || !picture) return null;
  if (found.state === "failed" || broken === found.url) return <Icon name="image-off" className={cx("ui-shown-picture-failed", className)} style={style} />;
  return (
    <img
      src={found.url}
      alt={alt ?? ""}
      decoding="async"
      className={className}
      style={style}
      onError={() => {
        setBroken(found.url);
        unreadable(picture);
      }}
    />
  );
}
