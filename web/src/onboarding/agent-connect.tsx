import { useEffect, useRef, useState } from "react";
import { Button } from "../kit/button";
import { Form } from "../kit/fields/cell-input";
import { List, ListRow } from "../kit/lists/list";
import { Text } from "../kit/text/layout";
import { TextField } from "../kit/fields/fields";
import { errorMessage, type EngineTransport } from "../transport";
import { useWords } from "../words";
import { AGENT_CHOICES, type AgentChoice } from "./choices";

export interface AgentConnectFormProps {
  choices: readonly AgentChoice[];
  /** Resolves when connected; a failure's message shows in the form. */
  onConnect(id: AgentChoice["id"], key: string | undefined): Promise<unknown>;
  onOpenLink(url: string): void;
}

/** The agents to choose from, the chosen one's help, its key when it takes one, and Connect. */
export function AgentConnectForm({ choices, onConnect, onOpenLink }: AgentConnectFormProps) {
  const say = useWords();
  const [selected, setSelected] = useState<AgentChoice["id"]>(choices[0]?.id ?? "claude");
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const busy = useRef(false);
  const connect = useRef<HTMLButtonElement>(null);
  // A refusal may land below the fold of a short window: it comes into view, with Connect below it.
  useEffect(() => {
    if (error !== null) connect.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);
  const choice = choices.find((entry) => entry.id === selected) ?? choices[0];
  if (!choice) return null;
  const words = `onboarding.agent.${choice.words}`;

  const select = (id: string) => {
    if (id === selected) return;
    setSelected(id as AgentChoice["id"]);
    setKey("");
    setError(null);
  };
  const submit = async () => {
    if (busy.current) return;
    busy.current = true;
    setSubmitting(true);
    setError(null);
    try {
      await onConnect(choice.id, choice.usesKey ? key : undefined);
      setKey("");
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      busy.current = false;
      setSubmitting(false);
    }
  };

  return (
    <Form onSubmit={() => void submit()} className="onboarding-form">
      <List label={say("onboarding.connect.agents")} selectedId={selected} onSelect={select}>
        {choices.map((entry) => (
          <ListRow key={entry.id} id={entry.id} title={entry.title} description={say(`onboarding.agent.${entry.words}.description`)} />
        ))}
      </List>
      <div className="onboarding-help">
        <Text as="p" tone="neutral">
          {say(`${words}.intro`)}
        </Text>
        <ol>
          {choice.links.map((link, at) => (
            <li key={at}>
              <span>{say(`${words}.step${at + 1}`)}</span>
              {link ? (
                <Button variant="ghost" size="sm" icon="external-link" onClick={() => onOpenLink(link)}>
                  {say(`${words}.step${at + 1}.link`)}
                </Button>
              ) : null}
            </li>
          ))}
        </ol>
      </div>
      {choice.usesKey ? <TextField type="password" label={say(`${words}.keyLabel`)} value={key} onChange={setKey} /> : null}
      {error !== null ? (
        <Text as="p" tone="danger" className="onboarding-error">
          <span role="alert">{error}</span>
        </Text>
      ) : null}
      <Button variant="primary" submit busy={submitting} ref={connect}>
        {say(submitting ? "onboarding.connect.checking" : "onboarding.connect.connect")}
      </Button>
    </Form>
  );
}

/** The keychain sentence and the form, talking to the engine. */
export function AgentConnect({ transport, onConnected, onCheckingChange }: { transport: EngineTransport; onConnected: () => void; onCheckingChange?: (checking: boolean) => void }) {
  const say = useWords();
  const [linkProblem, setLinkProblem] = useState<string | null>(null);
  const connect = async (provider: AgentChoice["id"], key: string | undefined) => {
    onCheckingChange?.(true);
    try {
      await transport.call("agents.connect", key === undefined ? { provider } : { provider, key });
    } finally {
      onCheckingChange?.(false);
    }
    onConnected();
  };
  const openLink = (url: string) => {
    setLinkProblem(null);
    transport.call("agents.openHelp", { url }).catch((error: unknown) => setLinkProblem(errorMessage(error)));
  };
  return (
    <div className="onboarding-connect">
      <Text as="p" tone="neutral">
        {say("onboarding.connect.keychain")}
      </Text>
      <AgentConnectForm choices={AGENT_CHOICES} onConnect={connect} onOpenLink={openLink} />
      {linkProblem !== null ? (
        <p className="onboarding-problem" role="alert" data-tone="danger">
          {linkProblem}
        </p>
      ) : null}
    </div>
  );
}
