import "./qr.css";
export { QrCode, QrSignIn } from "./qr-code";
export { encodeQr, qrPath, type QrSymbol } from "./encode";
