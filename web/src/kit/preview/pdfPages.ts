// The PDF chunk, loaded on first use by the file preview. It holds nothing yet:
// the file preview that fills it comes later.
export function pdfPagesAvailable(): boolean {
  return false;
}
