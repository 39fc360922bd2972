import { useCallback, useMemo, useSyncExternalStore } from "react";
import { isAppCommand, type ModuleCommands } from "../commands";
import type { ModuleState } from "../host";
import type { KeyAction } from "../keys";
import { providerAmong } from "./app-data";
import { blocksOf, isViewLink, type Layout } from "../layout-format/format";

type Provider = { module: string; view: string } | null;

/** The layout's block that shows the builder's view, if any. */
export function builderBlockOf(layout: Layout, builder: Provider) {
  return builder ? blocksOf(layout).find((candidate) => isViewLink(candidate.content) && candidate.content.module === builder.module && candidate.content.view === builder.view) : undefined;
}

interface ProvidersInput {
  modules: ModuleState[];
  layout: Layout;
  registry: ModuleCommands;
}

/** Which module provides a service, the builder's block, and which commands can run here now. */
export function useProviders({ modules, layout, registry }: ProvidersInput) {
  const providerOf = useCallback((service: string) => providerAmong(modules, service), [modules]);
  const registered = useSyncExternalStore(
    useCallback((listener: () => void) => registry.watch(listener), [registry]),
    () => registry.version(),
  );
  const builderBlock = useMemo(() => builderBlockOf(layout, providerOf("builder")), [providerOf, layout]);
  const builderModule = builderBlock && isViewLink(builderBlock.content) ? builderBlock.content.module : null;
  const available = useCallback(
    (action: KeyAction): boolean => {
      const args = (action.args ?? {}) as Record<string, unknown>;
      if (!isAppCommand(action.command)) return registry.has(action.command);
      if (action.command === "builder.show" && args.bundled !== true) return !!builderBlock;
      if (action.command === "settings.open" && args.bundled !== true) return !!providerOf("settings");
      if (action.command.startsWith("block.") && typeof args.view === "string") {
        const showing = blocksOf(layout).filter((block) => isViewLink(block.content) && block.content.module === args.module && block.content.view === args.view);
        return action.command === "block.fold" ? showing.some((block) => "resizable" in block && block.resizable === true) : showing.length > 0;
      }
      return true;
    },
    // Registrations change what is available.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [registry, registered, builderBlock, providerOf, layout],
  );
  return { providerOf, builderBlock, builderModule, available };
}
