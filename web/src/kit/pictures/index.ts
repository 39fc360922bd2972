import "./pictures.css";
export {
  pictureOf,
  base64Bytes,
  pictureUrl,
  usePictureCache,
  usePictureUrls,
  usePicture,
  MISSING_MEDIA_TYPE,
  unreadablePicture,
  type Picture,
  type CachedPicture,
} from "./pictures";
export { ShownPicture } from "./shown-picture";
export { PhotoViewer, type Photo } from "./photo-viewer";
export { PhotoGrid, type PhotoGridProps, type PhotoGroup, type TileSize } from "./photo-grid";
export { BeforeNow, ImagePreview } from "./previews";
export { pickPhoto, pickGroup, gridEntries, rowStep, gridColumns } from "./selection";
export { useAskedPicture } from "./asked-picture";
