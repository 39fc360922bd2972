import { useEffect, useState } from "react";
import { Button } from "../kit/button";
import { useWords } from "../words";
import { emphasisPieces } from "./choices";

function Emphasised({ text }: { text: string }) {
  return (
    <>
      {emphasisPieces(text).map((piece, at) => (piece.emphasis ? <em key={at}>{piece.text}</em> : <span key={at}>{piece.text}</span>))}
    </>
  );
}

/** The empty target block of a new app: three lines, and the way to start building when there is a builder. */
export function Welcome({ revealed, onRevealed, onStart }: { revealed: boolean; onRevealed: () => void; onStart?: () => void }) {
  const say = useWords();
  // The reveal runs the first time the welcome shows in this window, for as long as it stays.
  const [reveal] = useState(!revealed);
  useEffect(() => {
    if (!revealed) onRevealed();
  }, [revealed, onRevealed]);
  return (
    <div className={reveal ? "ui-welcome ui-welcome-reveal" : "ui-welcome"}>
      <h1 className="ui-welcome-line">
        <Emphasised text={say("frame.welcome.title")} />
      </h1>
      <p className="ui-welcome-line">
        <Emphasised text={say("frame.welcome.empty")} />
      </p>
      <p className="ui-welcome-line">
        <Emphasised text={say("frame.welcome.tell")} />
        <span className="ui-welcome-caret" aria-hidden="true" />
      </p>
      {onStart ? (
        <div className="ui-welcome-start">
          <Button variant="primary" onClick={onStart}>
            {say("frame.welcome.start")}
          </Button>
        </div>
      ) : null}
    </div>
  );
}
