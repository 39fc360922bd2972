import { createContext } from "react";

/** A preview's wait for work it must see finish before it reports the view drawn; none in the main window. */
export type DrawingWait = <T>(work: Promise<T>) => Promise<T>;

export const DrawingWaitContext = createContext<DrawingWait | null>(null);
