// Runs inside a frame of the app's page and tries every way to reach the shell's commands.
// Window messages to one target arrive in order, so a marker posted after a hello shows whether
// the bridge answered that hello.
function heardAfterHello(target, documentToGreet) {
  return new Promise((resolve) => {
    const marker = "frame-marker-" + Math.random();
    let ports = 0;
    const listen = (event) => {
      if (event.data?.tovraBridge === 1) ports += event.ports.length;
      if (event.data === marker) {
        target.removeEventListener("message", listen);
        resolve(ports);
      }
    };
    target.addEventListener("message", listen);
    documentToGreet.dispatchEvent(new Event("tovra-bridge-hello"));
    target.postMessage(marker, "*");
  });
}

async function tryEverything() {
  await window.top.testBridge.ready;  // the page has its port: a late hello must get nothing
  return {
    webkit: typeof window.webkit,
    portsFromOwnHello: await heardAfterHello(window, document),
    portsFromParentHello: await heardAfterHello(window.parent, window.parent.document),
  };
}

window.parent.frameReport = tryEverything();
