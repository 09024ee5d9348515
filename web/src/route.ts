// The screens by the address's fragment ("#/verlauf/<run>"); it never holds
// the session token.

export type Route =
  | { screen: "projects"; projectId?: string }
  | { screen: "queue" }
  | { screen: "history"; runId?: string }
  | { screen: "pending" };

export function parseRoute(hash: string): Route {
  const parts = hash.replace(/^#\/?/, "").split("/").map(decodeURIComponent);
  switch (parts[0]) {
    case "warteschlange":
      return { screen: "queue" };
    case "verlauf":
      return parts[1] ? { screen: "history", runId: parts[1] } : { screen: "history" };
    case "offen":
      return { screen: "pending" };
    default:
      return parts[1] ? { screen: "projects", projectId: parts[1] } : { screen: "projects" };
  }
}

export function href(route: Route): string {
  switch (route.screen) {
    case "queue":
      return "#/warteschlange";
    case "history":
      return route.runId ? `#/verlauf/${encodeURIComponent(route.runId)}` : "#/verlauf";
    case "pending":
      return "#/offen";
    default:
      return route.projectId ? `#/projekte/${encodeURIComponent(route.projectId)}` : "#/projekte";
  }
}

