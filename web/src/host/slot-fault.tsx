import { useEffect, useState } from "react";
import type { EngineTransport } from "../transport";
import { useWords } from "../words";
import { writeViewLog } from "./console";
import { ModuleProblemCard } from "./problem-card";
import type { Problem } from "./problems";

/** What another module drew inside a view crashed: its card sits where the drawing was. */
export function SlotFault({ writer, name, place, message, transport, onFix }: { writer: string; name: string; place: string; message: string; transport: EngineTransport; onFix?: (module: string, request: string) => void }) {
  const say = useWords();
  const [at] = useState(() => Date.now());
  useEffect(() => {
    writeViewLog(transport, writer, place, "error", [message]);
    // Once per crash shown; later renders are the same crash.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const problems: Problem[] = [{ sentence: say("problem.crash", { name }), detail: `What "${writer}" draws inside the view "${place}" crashed: ${message}`, at }];
  return <ModuleProblemCard module={writer} name={name} problems={problems} onFix={onFix ? (request) => onFix(writer, request) : undefined} />;
}
