import { useEffect, useState } from "react";
import { Button } from "../kit/button";
import { Icon } from "../kit/icon";
import { CopyButton } from "../kit/copy-button";
import { shortWhen } from "../kit/format";
import { useWords } from "../words";
import { ageWords, fixRequest, type Problem } from "./problems";

/** The card that says what is wrong with a view, with a fix request for the person's agent. */
export function ModuleProblemCard({ module, name, problems, onFix }: { module: string; name: string; problems: readonly Problem[]; onFix?: (request: string) => void }) {
  const say = useWords();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  const request = fixRequest(module, name, problems);
  return (
    <section className="module-problem-card" role="alert">
      <Icon name="circle-exclamation-point" />
      <div className="module-problem-body">
        {problems.map((problem, index) => (
          <p key={index} className="module-problem-sentence">
            {problem.sentence}
            {problem.at !== null ? (
              <>
                {" "}
                <span className="module-problem-when" aria-live="off">
                  {ageWords(problem.at, now, say, shortWhen)}
                </span>
              </>
            ) : null}
          </p>
        ))}
        <div className="module-problem-actions">
          {onFix ? (
            <Button size="sm" onClick={() => onFix(request)}>
              {say("problem.fix")}
            </Button>
          ) : (
            <CopyButton text={request} label={say("problem.copyRequest")} />
          )}
        </div>
        <details className="module-problem-details">
          <summary>{say("problem.details")}</summary>
          <pre>{onFix ? problems.map((problem) => problem.detail).join("\n") : request}</pre>
        </details>
      </div>
    </section>
  );
}
