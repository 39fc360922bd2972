// A test page for the kit's overlays, built like the app's page and served under the same policy.
import "../../src/styles/index.css";
import { StrictMode, useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { Button, Dialog, DialogLayer, DialogScope, Menu, ToastProvider, useDialogLayer, useToast, useToastHost } from "../../src/kit";
import { startWords } from "../../src/words";

function Host() {
  const register = useToastHost();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? register(ref.current) : undefined), [register]);
  return <div ref={ref} className="shell-toasts" data-above-dialogs />;
}

function Gallery() {
  const layer = useDialogLayer();
  const toast = useToast();
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState("none");
  return (
    <div className="shell-frame">
      <div className="ui-theme" data-theme="dark">
        <Host />
        <DialogScope layer={layer}>
          <main className="shell-layout">
            <Button onClick={() => setOpen(true)}>Open dialog</Button>
            <Button onClick={() => toast({ title: "Saved", tone: "success" })}>Show toast</Button>
            <output id="chosen">{chosen}</output>
            <Dialog open={open} onClose={() => setOpen(false)} title="Settings" actions={<Button onClick={() => setOpen(false)}>Close it</Button>}>
              <Menu label="Colour" items={[{ id: "red", label: "Red", onSelect: () => setChosen("red") }, { id: "blue", label: "Blue", onSelect: () => setChosen("blue") }]} />
            </Dialog>
          </main>
        </DialogScope>
        <div className="shell-dialogs">
          <DialogLayer layer={layer} />
        </div>
      </div>
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ToastProvider>
      <Gallery />
    </ToastProvider>
  </StrictMode>,
);
