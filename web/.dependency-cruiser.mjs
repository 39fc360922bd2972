// Import rules for the whole page tree, run by `npm run lint`.
// Folders stand in floors and import only downwards:
//   words, bridge < transport < layout-format < kit < sdk < commands < keys < recorder < host
//   < onboarding < layout < window < main.tsx
// and inside the kit, its sub-folders likewise (lists above overlays, tiles above calendar and charts).
// A folder holding sub-folders counts as holding their files, so the kit's index may gather them.
const SHELL = "^src/((commands|host|keys|layout|onboarding|recorder|window)/|main\\.tsx$)";

export default {
  forbidden: [
    {
      name: "no-file-loop",
      comment: "Two modules that import each other, however far round, start in an order that depends on who came first.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "no-folder-loop",
      comment: "A folder that imports a folder which imports it back: move what both use below both.",
      severity: "error",
      scope: "folder",
      from: {},
      to: { circular: true },
    },
    {
      name: "sdk-stands-alone",
      comment: "Module views import the SDK as a host module: it takes nothing from the app around it.",
      severity: "error",
      from: { path: "^src/sdk/" },
      to: { path: SHELL },
    },
  ],
  options: {
    // Type-only imports count: a loop through types is still a loop between folders.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.app.json" },
    doNotFollow: { path: "node_modules" },
    // Tests stand beside what they test and may reach above its floor; nothing imports them.
    exclude: { path: ["(^|/)(node_modules|dist|\\.kit-dist|\\.dist)/", "\\.test\\.tsx?$"] },
  },
};
