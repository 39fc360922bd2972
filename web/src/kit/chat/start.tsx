import type { ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { Alert } from "../text";
import { Icon, isIconName, type IconName } from "../icon";

export interface ChatExample {
  text: string;
  icon?: IconName;
}

const iconOr = (icon: unknown, fallback: IconName): IconName => (typeof icon === "string" && isIconName(icon) ? icon : fallback);

/** The start panel of an empty conversation with example requests. */
export function ChatStart({
  icon = "sparkles",
  title,
  about,
  examples,
  onExample,
  children,
}: {
  icon?: IconName;
  title?: ReactNode;
  about?: ReactNode;
  examples?: readonly ChatExample[];
  onExample?: (text: string) => void;
  children?: ReactNode;
}) {
  const shown = (Array.isArray(examples) ? examples : []).filter((example): example is ChatExample => example !== null && typeof example === "object" && typeof example.text === "string");
  return (
    <div className="ui-chat-start">
      <span className="ui-chat-mark ui-chat-start-mark">
        <Icon name={iconOr(icon, "sparkles")} />
      </span>
      {title !== undefined && title !== null ? <h2 className="ui-chat-start-title">{title}</h2> : null}
      {about !== undefined && about !== null ? <p className="ui-chat-start-about">{about}</p> : null}
      {shown.length > 0 ? (
        <div className="ui-chat-examples">
          {shown.map((example, index) => (
            <button key={`${index}-${example.text}`} type="button" className="ui-chat-example" onClick={() => onExample?.(example.text)}>
              <Icon name={iconOr(example.icon, "message-circle")} />
              <span>{example.text}</span>
              <Icon name="arrow-right" />
            </button>
          ))}
        </div>
      ) : null}
      {children}
    </div>
  );
}

/** A warning line in a conversation. */
export function ChatProblem({ children }: { children?: ReactNode }) {
  return <Alert tone="warning">{children}</Alert>;
}

/** The way back to an earlier conversation. */
export function BackToConversation({ conversation, onOpen }: { conversation: { id: number; title?: string }; onOpen?: (id: number) => void }) {
  const say = useWords();
  if (conversation === null || typeof conversation !== "object") return null;
  const title = typeof conversation.title === "string" && conversation.title !== "" ? conversation.title : say("kit.chat.untitled");
  return (
    <button type="button" className="ui-chat-example ui-chat-back-to" onClick={() => onOpen?.(conversation.id)}>
      <Icon name="undo-2" />
      <span>{say("kit.chat.backTo", { title })}</span>
      <Icon name="arrow-right" />
    </button>
  );
}
