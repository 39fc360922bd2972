// A test page for the kit's QR codes, sky scenes and layout pieces, served under the release policy.
import "../../src/styles/index.css";
import "./pieces.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QrCode, QrSignIn, SkyScene } from "../../src/kit";
import { startWords } from "../../src/words";

const at = (hours: number, minutes = 0) => new Date(2026, 5, 14, hours, minutes);

function Gallery({ theme }: { theme: "light" | "dark" }) {
  return (
    <div className="ui-theme pieces" data-theme={theme} id={`pieces-${theme}`}>
      <section className="pieces-row">
        <SkyScene time={at(12)} cover={40} windFrom={90} />
        <SkyScene time={at(5, 40)} cover={20} fog={60} />
        <SkyScene time={at(19, 20)} rain={60} gusts={8} />
        <SkyScene time={at(23)} cover={10} />
        <SkyScene time={at(13)} snow={50} cover={90} />
      </section>
      <section className="pieces-row">
        <QrCode data="https://example.com/pair?code=ABCDEF" label="Pairing code" size={160} />
        <QrSignIn data="https://example.com/sign-in/4F2A" label="Sign-in code" status="Scan with your phone" size={140} onOpenHere={() => undefined} />
        <QrSignIn data="" label="Sign-in code" status="Getting a link" size={140} />
      </section>
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Gallery theme="light" />
    <Gallery theme="dark" />
  </StrictMode>,
);
