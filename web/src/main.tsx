// The page: the login, and after it the shell with the screens a person away
// from the Mac needs. The screen is chosen by the address's fragment, which
// never holds the session token.

import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { api } from "./api";
import { href, parseRoute, type Route } from "./route";
import { BuildScreen } from "./build";
import { HistoryScreen } from "./history";
import { PendingScreen } from "./pending";
import { QueueScreen } from "./queue";
import { store, useApp } from "./store";
import { errorText, ToastHost } from "./ui";
import "./styles.css";

function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(location.hash));
  useEffect(() => {
    const changed = () => setRoute(parseRoute(location.hash));
    window.addEventListener("hashchange", changed);
    return () => window.removeEventListener("hashchange", changed);
  }, []);
  return route;
}

function Login(props: { notice: string | null; onDone: () => void }) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await api.login(password);
      setPassword("");
      props.onDone();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="login">
      <form class="login-card" onSubmit={submit}>
        <h1 class="brand">Anvilo</h1>
        <p class="muted">Fernzugriff – mit dem Passwort aus den Einstellungen des Anvilo-Fensters anmelden.</p>
        {props.notice && !error && (
          <p class="notice" role="status">
            {props.notice}
          </p>
        )}
        <label class="field">
          <span>Passwort</span>
          <input
            type="password"
            autoComplete="current-password"
            value={password}
            onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
            required={false}
          />
        </label>
        {error && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="filled" disabled={busy}>
          Anmelden
        </button>
      </form>
    </main>
  );
}

const kDesktopOnly =
  "Projekte und Presets bearbeiten, Einstellungen, Store- und Cloud-Build-Einrichtung, Reparaturen und Aufräumen gibt es nur im Anvilo-Fenster auf dem Mac.";

function Shell(props: { onLogout: () => void }) {
  const route = useRoute();
  const state = useApp();
  const [lastProject, setLastProject] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (route.screen === "projects" && route.projectId) setLastProject(route.projectId);
  }, [route]);

  const tabs: { screen: Route["screen"]; label: string; target: Route }[] = [
    { screen: "projects", label: "Projekte", target: { screen: "projects", projectId: lastProject } },
    { screen: "queue", label: "Warteschlange", target: { screen: "queue" } },
    { screen: "history", label: "Verlauf", target: { screen: "history" } },
    { screen: "pending", label: "Offen", target: { screen: "pending" } },
  ];
  const running = state.queue.filter((e) => e.run?.status === "running").length;

  const logout = async () => {
    await api.logout();
    props.onLogout();
  };

  return (
    <div class="shell">
      <header class="top">
        <span class="brand">Anvilo</span>
        <span
          class={state.connected ? "conn on" : "conn"}
          title={state.connected ? "Verbunden" : "Keine Verbindung"}
        >
          <span class="dot" aria-hidden="true" />
          <span class="conn-text">{state.connected ? "Verbunden" : "Verbinde …"}</span>
        </span>
        <button type="button" class="text" onClick={logout}>
          Abmelden
        </button>
      </header>
      <nav class="tabs" aria-label="Bereiche">
        {tabs.map((tab) => (
          <a
            key={tab.screen}
            href={href(tab.target)}
            class={route.screen === tab.screen ? "tab on" : "tab"}
            aria-current={route.screen === tab.screen ? "page" : undefined}
          >
            {tab.label}
            {tab.screen === "queue" && running > 0 && <span class="badge">{running}</span>}
          </a>
        ))}
      </nav>
      <main class="content">
        {state.loadError && <div class="banner error">{state.loadError}</div>}
        {route.screen === "projects" && <BuildScreen projectId={route.projectId} />}
        {route.screen === "queue" && <QueueScreen />}
        {route.screen === "history" && (
          <HistoryScreen runId={route.runId} currentProjectId={lastProject} />
        )}
        {route.screen === "pending" && <PendingScreen />}
      </main>
      <footer class="foot">{kDesktopOnly}</footer>
    </div>
  );
}

function App() {
  const [loggedIn, setLoggedIn] = useState(api.loggedIn);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    api.onUnauthorized((text) => {
      store.stop();
      setNotice(text);
      setLoggedIn(false);
    });
  }, []);

  useEffect(() => {
    if (loggedIn) store.start();
  }, [loggedIn]);

  if (!loggedIn) {
    return (
      <>
        <Login
          notice={notice}
          onDone={() => {
            setNotice(null);
            setLoggedIn(true);
          }}
        />
        <ToastHost />
      </>
    );
  }
  return (
    <>
      <Shell
        onLogout={() => {
          store.stop();
          setNotice("Abgemeldet.");
          setLoggedIn(false);
        }}
      />
      <ToastHost />
    </>
  );
}

const root = document.getElementById("app");
if (root) render(<App />, root);
