import "./messages.css";

export { Composer, SubjectField } from "./composer";
export { RecipientField, MAX_SUGGESTIONS } from "./recipient-field";
export { recipientsOf, isEmailAddress, shownNameOf, splitRecipients, type Recipient } from "./recipients";
export { Thread, ThreadMessage } from "./thread";
