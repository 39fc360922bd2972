import { useRef, type CSSProperties } from "react";
import { cx } from "../classes";
import { useKeyScope } from "../key-scope";
import { shortWhen } from "../format/times";
import { useWords } from "../../words/use-words";
import { withKeys } from "../react-keys";
import { List, ListRow } from "./list";

export interface EarlierConversation {
  id: number;
  title?: string;
  at?: string;
}

function whenOf(at: string | undefined): { text: string; iso: string } | null {
  if (typeof at !== "string") return null;
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return null;
  return { text: shortWhen(date), iso: date.toISOString() };
}

/** The list of earlier conversations; Escape goes back when there is somewhere to go. */
export function EarlierConversations({
  conversations,
  onOpen,
  onBack,
  label,
  className,
  style,
}: {
  conversations: readonly EarlierConversation[];
  onOpen?: (id: number) => void;
  onBack?: () => void;
  label?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const word = useWords();
  const ref = useRef<HTMLElement>(null);
  const onKeyDown = useKeyScope(ref, onBack ? { close: () => onBack() } : {});
  const heading = label ?? word("kit.chat.earlier");
  return (
    <section ref={ref} className={cx("ui-earlier-conversations", className)} style={style} onKeyDown={onKeyDown}>
      <h3 className="ui-earlier-conversations-heading">{heading}</h3>
      <List label={heading} onOpen={(id) => onOpen?.(Number(id))}>
        {withKeys(conversations, (conversation) => conversation.id).map(([conversation, key]) => {
          const when = whenOf(conversation.at);
          return (
            <ListRow
              key={key}
              id={String(conversation.id)}
              title={typeof conversation.title === "string" && conversation.title !== "" ? conversation.title : word("kit.chat.untitled")}
              properties={when ? <time dateTime={when.iso}>{when.text}</time> : undefined}
            />
          );
        })}
      </List>
    </section>
  );
}

