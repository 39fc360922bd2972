// Runs inside a frame of the app's page and tries every way to reach the shell's commands.
// The bridge answers a hello at once, by labelling the node it was given, or not at all.
function answered(documentToGreet, nodeFrom) {
  const node = nodeFrom.createElement("tovra-bridge");
  documentToGreet.dispatchEvent(new FocusEvent("tovra-bridge-hello", { relatedTarget: node }));
  return node.getAttribute("data-label") !== null;
}

async function tryEverything() {
  await window.top.testBridge.ready;  // the page has its node: a late hello must get nothing
  return {
    webkit: typeof window.webkit,
    answeredOwnHello: answered(document, document),
    answeredParentHello: answered(window.parent.document, window.parent.document),
    answeredParentHelloWithOwnNode: answered(window.parent.document, document),
  };
}

window.parent.frameReport = tryEverything();
