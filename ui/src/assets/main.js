// Interface shell: mounts into #root and picks a view from the address. The sign-in return
// arrives as the fragment route "#/callback?…"; the meeting overlay window loads its own page.
const bridge = window.corvantaBridge;
const root = document.getElementById("root");

function h(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

function loader(caption) {
  return h("div", { class: "loader-container" }, h("div", { class: "loader" }), h("p", { class: "loader-text" }, caption));
}

function currentRoute() {
  const hash = window.location.hash.replace(/^#/, "");
  const q = hash.indexOf("?");
  return { path: q < 0 ? hash : hash.slice(0, q), query: new URLSearchParams(q < 0 ? "" : hash.slice(q)) };
}

async function appVersion() {
  if (!bridge) return null;
  try {
    return await bridge.invoke("plugin:app|version", {});
  } catch {
    return null;
  }
}

function homeView() {
  const version = h("p", { class: "loader-text" });
  appVersion().then((v) => { if (v) version.textContent = `Version ${v}`; });
  return h("div", { class: "loader-container" },
    h("img", { src: "/logo.svg", alt: "Corvanta AI", width: "180", height: "40" }),
    version);
}

function callbackView(query) {
  return loader(query.has("code") ? "Completing sign-in…" : "Nothing to complete.");
}

function overlayView() {
  return h("div", { class: "loader-container" }, h("p", { class: "loader-text" }, "Meeting assistant"));
}

function render() {
  const route = currentRoute();
  let view;
  if (window.location.pathname === "/meeting-overlay.html") view = overlayView();
  else if (route.path === "/callback") view = callbackView(route.query);
  else view = homeView();
  root.replaceChildren(view);
}

window.addEventListener("hashchange", render);
render();
