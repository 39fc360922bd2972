import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { SpokenError, type EngineTransport } from "../transport";
import { useApp, useEngine, useModule } from "./contexts";
import { useKitReach, type ReachEntry } from "./protocols";

const MB = 1_048_576;
const LIMIT_MB = 20;
const MOST_FILES = 10;
const LONGEST_SIDE = 1_568;
const SHRINKABLE = new Set(["image/png", "image/jpeg", "image/webp"]);
const EXTENSIONS: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/webp": "webp" };

export interface HeldFile {
  name: string;
  base64: string;
  media_type: string;
}

function dataUrlOf(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/** Longest side brought down to 1,568 pixels, same type at quality 0.9; anything that fails stays. */
async function shrunk(file: File): Promise<File> {
  if (!SHRINKABLE.has(file.type) || typeof createImageBitmap !== "function" || typeof document === "undefined") return file;
  try {
    const bitmap = await createImageBitmap(file);
    const scale = LONGEST_SIDE / Math.max(bitmap.width, bitmap.height);
    if (scale >= 1) return file;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    canvas.getContext("2d")?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, file.type, 0.9));
    if (!blob) return file;
    let name = file.name;
    if (blob.type !== file.type) {
      const dot = name.lastIndexOf(".");
      if (dot > 0) name = `${name.slice(0, dot)}.${EXTENSIONS[blob.type] ?? name.slice(dot + 1)}`;
    }
    return new File([blob], name, { type: blob.type });
  } catch {
    return file;
  }
}

export async function heldFile(file: File): Promise<HeldFile> {
  const url = await dataUrlOf(file);
  return { name: file.name, base64: url.slice(url.indexOf(",") + 1), media_type: file.type || "application/octet-stream" };
}

export async function heldPhoto(file: File): Promise<HeldFile> {
  return heldFile(await shrunk(file));
}

/** The files as {name, base64}, after the count, shrinking and size limits. */
export async function attachments(files: readonly File[], extraPictures = 0): Promise<Array<{ name: string; base64: string }>> {
  if (files.length + extraPictures > MOST_FILES) throw new SpokenError(`You can attach at most ${MOST_FILES} files at a time.`);
  const small = await Promise.all(files.map(shrunk));
  const total = small.reduce((sum, file) => sum + file.size, 0);
  const tooBig = small.find((file) => file.size > LIMIT_MB * MB);
  if (tooBig) throw new SpokenError(`${tooBig.name} is too big: ${Math.ceil(tooBig.size / MB)} MB. You can attach at most ${LIMIT_MB} MB at a time.`);
  if (total > LIMIT_MB * MB) throw new SpokenError(`These files are ${Math.ceil(total / MB)} MB together. You can attach at most ${LIMIT_MB} MB at a time.`);
  return Promise.all(small.map(async (file) => ({ name: file.name, base64: (await heldFile(file)).base64 })));
}

// A conversation without tools reaches none; one list for all, so its reach keeps its identity.
const NO_TOOLS: readonly ReachEntry[] = [];

const CONVERSATION = { turns: [], earlier: [], waiting: [], working: false, activity: [], problem: null, agentConnected: true, model: null };
const BUILDER = { ...CONVERSATION, opening: null, canUndo: false, canContinue: false, underConstruction: [], built: false };

function useStream<T>(transport: EngineTransport, method: string, params: unknown, initial: T, key: string): T {
  const [value, setValue] = useState<T>(initial);
  useEffect(() => {
    setValue(initial);
    let closed = false;
    let close: (() => void) | undefined;
    const take = (next: unknown) => setValue((old) => ({ ...old, ...(next as object) }));
    transport.subscribe(method, params, take, () => undefined).then(
      (subscription) => {
        if (closed) return subscription.close();
        take(subscription.result);
        close = () => subscription.close();
      },
      () => undefined,
    );
    return () => {
      closed = true;
      close?.();
    };
    // The key stands for the method and params.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transport, key]);
  return value;
}

/** Sends one after another, in the order they were made. */
function useQueue() {
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  return useCallback(<T,>(work: () => Promise<T>) => {
    const next = chain.current.then(work, work);
    chain.current = next.catch(() => undefined);
    return next;
  }, []);
}

function useModelChoice(transport: EngineTransport, choose: (model: string) => Promise<unknown>, model: unknown) {
  const agents = useStream<{ models?: unknown[] }>(transport, "agents.subscribe", {}, {}, "agents");
  return { models: agents.models ?? [], model, choose };
}

export function useBuilder() {
  const transport = useEngine();
  const state = useStream<typeof BUILDER>(transport, "builder.subscribe", {}, BUILDER, "builder");
  const queue = useQueue();
  const call = useCallback((name: string, params: unknown = {}) => transport.call(`builder.${name}`, params), [transport]);
  const actions = useMemo(
    () => ({
      send: (text: string, options: { files?: File[]; about?: Array<{ picture?: unknown }> } = {}) =>
        queue(async () => {
          const pictures = (options.about ?? []).filter((entry) => entry.picture).length;
          const files = await attachments(options.files ?? [], pictures);
          const params: Record<string, unknown> = { text, files };
          if (options.about !== undefined) params.about = options.about;
          return call("send", params);
        }),
      removeWaiting: (id: unknown) => call("removeWaiting", { id }),
      sendNow: (id: unknown) => call("sendNow", { id }),
      openEarlier: (id: unknown) => call("openEarlier", { id }),
      stop: () => call("stop"),
      continue: () => call("continue"),
      startOver: () => call("startOver"),
      undo: () => call("undo"),
      choose: (model: string) => call("chooseModel", { model }),
    }),
    [call, queue],
  );
  const modelChoice = useModelChoice(transport, actions.choose, state.model);
  const kitReach = useKitReach("any");
  return { ...state, ...actions, kitReach, modelChoice };
}

export function useConversation(name: string, options: { key?: string } & Record<string, unknown> = {}) {
  const transport = useEngine();
  const module = useModule();
  const app = useApp();
  const { key = "", ...extras } = options;
  const where = useMemo(() => ({ module, name, key }), [module, name, key]);
  const state = useStream<typeof CONVERSATION>(transport, "conversations.subscribe", where, CONVERSATION, JSON.stringify(where));
  const queue = useQueue();
  const extrasText = JSON.stringify(extras);
  const actions = useMemo(() => {
    const call = (method: string, params: Record<string, unknown> = {}) => transport.call(`conversations.${method}`, { ...where, ...params });
    return {
      send: (text: string, sent: { files?: File[] } = {}) =>
        queue(async () => {
          const request: Record<string, unknown> = { ...(JSON.parse(extrasText) as object), text };
          if (sent.files !== undefined) request.files = await attachments(sent.files);
          return call("send", { request });
        }),
      attachedPicture: (turn: unknown, file: unknown) => call("attachedPicture", { turn, file }),
      sendNow: (id: unknown) => call("sendNow", { id }),
      removeWaiting: (id: unknown) => call("removeWaiting", { id }),
      openEarlier: (id: unknown) => call("openEarlier", { id }),
      stop: () => call("stop"),
      startOver: () => call("startOver"),
      choose: (model: string) => call("chooseModel", { model }),
    };
  }, [transport, where, queue, extrasText]);
  const tools = app.modules.find((entry) => entry.id === module)?.conversations as Record<string, { tools?: unknown }> | undefined;
  const modelChoice = useModelChoice(transport, actions.choose, state.model);
  const kitReach = useKitReach(Array.isArray(tools?.[name]?.tools) ? (tools[name].tools as ReachEntry[]) : NO_TOOLS);
  return { ...state, ...actions, kitReach, modelChoice };
}
