// Greets the bridge with nodes it must refuse before the one it takes: the label each one got.
function greet(node) {
  document.dispatchEvent(new FocusEvent("tovra-bridge-hello", { relatedTarget: node }));
  return node ? node.getAttribute("data-label") : null;
}
const attached = document.body.appendChild(document.createElement("tovra-bridge"));
const strange = document.implementation.createHTMLDocument("other").createElement("tovra-bridge");
window.helloReport = {
  inTheDocument: greet(attached),
  none: greet(null),
  ofAnotherDocument: greet(strange),
  private: greet(document.createElement("tovra-bridge")),
  afterTheFirst: greet(document.createElement("tovra-bridge")),
};
