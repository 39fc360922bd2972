import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWords } from "../words";
import { FakeBridge, settle } from "../test/fake-bridge";
import { AnswerCache } from "./answers";
import { EngineTransport } from "./engine";
import { RefusedError, SpokenError, pageError } from "./errors";
import { failureWords, refusedOf, sayFailure } from "./failure-words";
import { mergeValue } from "./merge";
import { ENGINE_METHODS } from "./methods";
import { addCallObserver } from "./observers";
import { subscribeWithRetry, watchSnapshots } from "./retry";
import { watchRows } from "./rows";
import { stableKey } from "./stable-key";

beforeAll(() => startWords());

describe("refusals", () => {
  it.each([
    [{ message: "x", reason: "offline" }, RefusedError, "offline", false],
    [{ message: "x", reason: "timeout", spoken: true }, RefusedError, "timeout", true],
    [{ message: "x", reason: "whatever" }, Error, undefined, undefined],
    [{ message: "x", spoken: true }, SpokenError, undefined, true],
    [{ message: "x", spoken: "yes" }, Error, undefined, undefined],
    ["x", Error, undefined, undefined],
  ])("%j", (rejection, kind, reason, spoken) => {
    const error = pageError(rejection) as Error & { reason?: string; spoken?: boolean };
    expect(error).toBeInstanceOf(kind);
    expect(error.constructor).toBe(kind);
    expect(error.message).toBe("x");
    expect(error.reason).toBe(reason);
    expect(error.spoken).toBe(spoken);
  });

  it("words failures for the person", () => {
    expect(failureWords(new SpokenError("Written for you"))).toBe("Written for you");
    expect(failureWords(new RefusedError("x", "offline"))).toBe("There was no network.");
    expect(failureWords(new Error("x"))).toBeNull();
    expect(sayFailure(new Error("x"))).toBe("That didn't go through");
  });

  it.each([
    [{ problem: "p", failed_because: "timeout" }, { reason: "It took too long to answer.", retriable: true }],
    [{ problem: "p", failed_because: "account_gone" }, { reason: "The account it came from is no longer here.", retriable: false }],
    [{ problem: "p", failed_because: "container_gone" }, { reason: "The place it was kept is no longer there.", retriable: false }],
    [{ problem: "p", failed_because: "nonsense" }, { reason: "The service didn't take this change.", retriable: true }],
    [{ problem: null, failed_because: "timeout" }, null],
  ])("refused record %j", (record, expected) => expect(refusedOf(record)).toEqual(expected));

  it("rejections reach callers as page errors and observers see calls start and end", async () => {
    const bridge = new FakeBridge();
    bridge.handlers.engine_call = (args) => {
      if (args.method === "bad") throw { message: "no", reason: "needs_login" };
      return { result: 42, took: { engineMs: 3 } };
    };
    const seen: unknown[] = [];
    const remove = addCallObserver({ called: () => (took) => seen.push(took), heard: () => seen.push("heard") });
    const transport = new EngineTransport(bridge);
    await expect(transport.call("good", {})).resolves.toBe(42);
    await expect(transport.call("bad")).rejects.toMatchObject({ reason: "needs_login" });
    remove();
    expect(seen).toEqual([{ engineMs: 3 }, null]);
  });
});

describe("subscriptions", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("delivers events that arrive before the subscribe answer after it, in order", async () => {
    const bridge = new FakeBridge();
    let answer: (value: unknown) => void = () => undefined;
    bridge.handlers.engine_subscribe = (args) => {
      // Events come through the channel before the command's answer does.
      bridge.event(args.channel as number, "early-1");
      bridge.event(args.channel as number, "early-2");
      return new Promise((resolve) => (answer = resolve));
    };
    const order: unknown[] = [];
    subscribeWithRetry(new EngineTransport(bridge), "x.subscribe", {}, {
      answered: (result) => order.push(["answer", result]),
      heard: (message) => order.push(message),
    });
    await settle();
    expect(order).toEqual([]);
    answer({ id: 1, result: "first", took: null });
    await settle();
    bridge.event(bridge.openChannels()[0], "late");
    expect(order).toEqual([["answer", "first"], "early-1", "early-2", "late"]);
  });

  it("re-subscribes after a close, and an equal answer changes nothing", async () => {
    const bridge = new FakeBridge();
    let value = { a: [1, 2] };
    bridge.handlers.engine_subscribe = () => ({ id: 1, result: value, took: null });
    const onChange = vi.fn();
    const onSnapshot = vi.fn();
    watchSnapshots(new EngineTransport(bridge), "x.subscribe", {}, { onChange, onSnapshot, retryMs: 1000 });
    await settle();
    expect(onSnapshot).toHaveBeenCalledWith({ a: [1, 2] });
    bridge.close(bridge.openChannels()[0]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.commands("engine_subscribe")).toHaveLength(2);
    expect(onChange).not.toHaveBeenCalled();
    value = { a: [1, 3] };
    bridge.close(bridge.openChannels()[0]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(onChange).toHaveBeenCalledWith({ a: [1, 3] });
  });

  it("gives up on a first failure when onError is given, and retries otherwise", async () => {
    const bridge = new FakeBridge();
    bridge.handlers.engine_subscribe = () => Promise.reject("engine did not answer x.subscribe");
    const onError = vi.fn();
    subscribeWithRetry(new EngineTransport(bridge), "x.subscribe", {}, { onError });
    await vi.advanceTimersByTimeAsync(2000);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(bridge.commands("engine_subscribe")).toHaveLength(1);
    subscribeWithRetry(new EngineTransport(bridge), "x.subscribe", {}, { retryMs: 500 });
    await vi.advanceTimersByTimeAsync(1600);
    expect(bridge.commands("engine_subscribe")).toHaveLength(5);
  });

  it("closes a subscription whose answer comes after the stop, and delivers nothing", async () => {
    const bridge = new FakeBridge();
    let answer: (value: unknown) => void = () => undefined;
    bridge.handlers.engine_subscribe = () => new Promise((resolve) => (answer = resolve));
    const answered = vi.fn();
    const stop = subscribeWithRetry(new EngineTransport(bridge), "x.subscribe", {}, { answered });
    await settle();
    stop();
    answer({ id: 7, result: 1, took: null });
    await settle();
    expect(answered).not.toHaveBeenCalled();
    expect(bridge.commands("engine_unsubscribe")).toEqual([{ id: 7 }]);
  });

  it("keeps rows in order, forgetting cut rows that are not put back", async () => {
    const bridge = new FakeBridge();
    bridge.handlers.engine_subscribe = () => ({ id: 1, result: { rows: [{ id: "a" }, { id: "b" }, { id: "c" }] }, took: null });
    let rows: unknown[] = [];
    watchRows(new EngineTransport(bridge), { module: "m", collection: "c", query: {} }, {
      onSnapshot: (next) => (rows = next),
      onChange: (next) => (rows = next),
    });
    await settle();
    const channel = bridge.openChannels()[0];
    bridge.event(channel, { rows: [{ id: "b", v: 2 }], order: { at: 0, remove: ["a", "b"], ids: ["b"] } });
    expect(rows).toEqual([{ id: "b", v: 2 }, { id: "c" }]);
    bridge.event(channel, { rows: [], order: { at: 1, remove: [], ids: ["a"] } });
    // "a" was forgotten, so its id has no row and is skipped.
    expect(rows).toEqual([{ id: "b", v: 2 }, { id: "c" }]);
  });
});

describe("merging keeps identity of what did not change", () => {
  it("by id in lists and by key in objects", () => {
    const last = { list: [{ id: 1, x: { deep: true } }, { id: 2 }], other: { same: 1 } };
    const next = mergeValue(last, { list: [{ id: 2 }, { id: 1, x: { deep: true } }], other: { same: 1 } });
    expect(next.list[0]).toBe(last.list[1]);
    expect(next.list[1]).toBe(last.list[0]);
    expect(next.other).toBe(last.other);
    expect(mergeValue(last, JSON.parse(JSON.stringify(last)))).toBe(last);
  });
});

describe("answer cache", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shares one subscription for equal arguments in any key order and keeps it 30 s after the last viewer", async () => {
    const bridge = new FakeBridge();
    const cache = new AnswerCache(new EngineTransport(bridge));
    const first = vi.fn();
    const second = vi.fn();
    const leaveFirst = cache.listen({ module: "m", action: "a", args: { x: 1, y: 2 } }, first);
    const leaveSecond = cache.listen({ module: "m", action: "a", args: { y: 2, x: 1 } }, second);
    await settle();
    expect(bridge.commands("engine_subscribe")).toEqual([{ method: "modules.watchAnswer", params: { module: "m", action: "a", args: { x: 1, y: 2 } }, channel: 1 }]);
    bridge.event(1, { answer: 5 });
    expect(second).toHaveBeenLastCalledWith({ answer: 5, loading: false, error: undefined });
    leaveFirst();
    leaveSecond();
    await vi.advanceTimersByTimeAsync(29_000);
    const back = cache.listen({ module: "m", action: "a", args: { x: 1, y: 2 } }, vi.fn());
    expect(cache.shown({ module: "m", action: "a", args: { x: 1, y: 2 } }).answer).toBe(5);
    back();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.commands("engine_unsubscribe")).toEqual([{ id: 1 }]);
    expect(bridge.commands("engine_subscribe")).toHaveLength(1);
    expect(cache.shown({ module: "m", action: "a", args: { x: 1, y: 2 } })).toEqual({ answer: undefined, loading: true, error: undefined });
  });

  it("asked again while in its grace, an entry still ends when the grace is over", async () => {
    const bridge = new FakeBridge();
    const cache = new AnswerCache(new EngineTransport(bridge));
    const request = { module: "m", action: "a" };
    const leave = cache.listen(request, vi.fn());
    await settle();
    leave();
    await vi.advanceTimersByTimeAsync(10_000);
    cache.askAgain(request);
    await settle();
    expect(bridge.commands("engine_subscribe")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.commands("engine_unsubscribe")).toEqual([{ id: 1 }, { id: 2 }]);
  });

  it("a viewer that was there before a restart still lets the new entry go when it leaves", async () => {
    const bridge = new FakeBridge();
    const cache = new AnswerCache(new EngineTransport(bridge));
    const request = { module: "m", action: "a" };
    const leave = cache.listen(request, vi.fn());
    await settle();
    cache.askAgain(request);
    await settle();
    leave();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.commands("engine_unsubscribe")).toEqual([{ id: 1 }, { id: 2 }]);
  });

  it("ignores loading messages and keeps the last answer beside an error", async () => {
    const bridge = new FakeBridge();
    const cache = new AnswerCache(new EngineTransport(bridge));
    const seen = vi.fn();
    cache.listen({ module: "m", action: "a" }, seen);
    await settle();
    bridge.event(1, { answer: 1 });
    bridge.event(1, { loading: true });
    bridge.event(1, { error: "broke" });
    const last = seen.mock.calls.at(-1)?.[0];
    expect(last.answer).toBe(1);
    expect(last.loading).toBe(false);
    expect(last.error.message).toBe("broke");
    expect(seen).toHaveBeenCalledTimes(3);
  });
});

describe("stable keys", () => {
  it.each([
    [{ b: 1, a: 2 }, '{"a":2,"b":1}'],
    [{ a: { d: 1, c: [{ f: 1, e: 2 }] } }, '{"a":{"c":[{"e":2,"f":1}],"d":1}}'],
    [{ a: undefined }, '{"a":null}'],
    [{}, "{}"],
    [[undefined, 1], "[null,1]"],
    [["m", "a", undefined], '["m","a",null]'],
    [undefined, "null"],
    ["text", '"text"'],
  ])("%j gives %s", (value, key) => {
    expect(stableKey(value)).toBe(key);
  });

  it("keeps an undefined member apart from a missing one, and key order out of it", () => {
    expect(stableKey({ a: 1, b: undefined })).not.toBe(stableKey({ a: 1 }));
    expect(stableKey({ x: [1, { q: 1, p: 2 }], y: null })).toBe(stableKey({ y: null, x: [1, { p: 2, q: 1 }] }));
  });
});

describe("the method catalogue", () => {
  it("names 172 methods with who calls them", () => {
    expect(Object.keys(ENGINE_METHODS)).toHaveLength(172);
    expect(ENGINE_METHODS["store.subscribe"]).toEqual({ from: ["window"], sends: ["messages"] });
    expect(ENGINE_METHODS["notifications.post"]).toEqual({ from: ["function"] });
    expect(ENGINE_METHODS["modules.runAction"]).toEqual({ from: ["window", "function"] });
  });
});
