// The page's one client of the backend: requests below "/api/v1" with the
// session's bearer token, and the event socket. It keeps the desktop client's
// rules: an answer of 400 or more is an error whose text is the body's
// "error" (else "Fehler <status>"), a failed exchange reads "Anvilo nicht
// erreichbar: …", and every reconnect of the socket raises the invalidation
// "*" so that every view reloads.

const kPrefix = "/api/v1";
const kTokenKey = "anvilo.session";
// Shown on the login after any 401 or a socket closed with 4401: the session
// expired, or the desktop logged out all browsers.
const kSessionEnded = "Die Sitzung wurde beendet. Bitte erneut anmelden.";

export class ApiError extends Error {
  readonly status: number;
  readonly code: string | undefined;
  constructor(status: number, message: string, code?: string) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export interface ApiEvent {
  topic: string;
  data: unknown;
}

type EventListener = (event: ApiEvent) => void;

// The token lives for this tab only: sessionStorage, never localStorage, and
// never in the page's address.
export function sessionToken(): string | null {
  try {
    return sessionStorage.getItem(kTokenKey);
  } catch {
    return null;
  }
}

function storeToken(token: string | null): void {
  try {
    if (token === null) sessionStorage.removeItem(kTokenKey);
    else sessionStorage.setItem(kTokenKey, token);
  } catch {
    // A browser without storage keeps the session until the page reloads.
  }
}

function errorOf(status: number, body: unknown): ApiError {
  let message = `Fehler ${status}`;
  let code: string | undefined;
  if (body !== null && typeof body === "object" && !Array.isArray(body)) {
    const record = body as Record<string, unknown>;
    if (typeof record.error === "string") message = record.error;
    if (typeof record.code === "string") code = record.code;
  }
  return new ApiError(status, message, code);
}

function offline(error: unknown): ApiError {
  const reason = error instanceof Error && error.message ? error.message : "Anfrage abgebrochen";
  return new ApiError(0, `Anvilo nicht erreichbar: ${reason}`, "offline");
}

function query(params?: Record<string, string>): string {
  if (!params) return "";
  const search = new URLSearchParams(params).toString();
  return search ? `?${search}` : "";
}

// Every id put into a path goes through this.
export const seg = encodeURIComponent;

export type UnauthorizedListener = (notice: string) => void;

export class ApiClient {
  private token: string | null = sessionToken();
  private socket: WebSocket | null = null;
  private listeners = new Set<EventListener>();
  private reconnectTimer: number | undefined;
  private attempts = 0;
  private unauthorized: UnauthorizedListener = () => {};
  private connectedFlag = false;
  private connectionListeners = new Set<(connected: boolean) => void>();

  get loggedIn(): boolean {
    return this.token !== null;
  }

  get connected(): boolean {
    return this.connectedFlag;
  }

  onUnauthorized(listener: UnauthorizedListener): void {
    this.unauthorized = listener;
  }

  onConnection(listener: (connected: boolean) => void): () => void {
    this.connectionListeners.add(listener);
    return () => this.connectionListeners.delete(listener);
  }

  // POST "/auth/login"; the server's own text on a wrong password (401), too
  // many attempts (429) or a missing one (400).
  async login(password: string): Promise<void> {
    let response: Response;
    try {
      response = await fetch(`${kPrefix}/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ password }),
        credentials: "omit",
        cache: "no-store",
      });
    } catch (error) {
      throw offline(error);
    }
    const body = await decode(response);
    if (response.status >= 400) throw errorOf(response.status, body);
    const token = (body as { token?: unknown } | null)?.token;
    if (typeof token !== "string" || !token) throw new ApiError(500, "Antwort ohne Token.");
    this.token = token;
    storeToken(token);
    this.attempts = 0;
  }

  // POST "/auth/logout", then forgets the token whatever the answer.
  async logout(): Promise<void> {
    try {
      if (this.token) await this.send("POST", "/auth/logout", {});
    } catch {
      // The session ends here either way.
    }
    this.drop();
  }

  // Ends the session on this side: no token, no socket.
  drop(): void {
    this.token = null;
    storeToken(null);
    this.closeSocket();
  }

  get<T = unknown>(path: string, params?: Record<string, string>): Promise<T> {
    return this.send("GET", path + query(params)) as Promise<T>;
  }

  // Without a body the empty object goes out, so every POST carries JSON.
  post<T = unknown>(path: string, body: unknown = {}): Promise<T> {
    return this.send("POST", path, body) as Promise<T>;
  }

  put<T = unknown>(path: string, body: unknown): Promise<T> {
    return this.send("PUT", path, body) as Promise<T>;
  }

  del<T = unknown>(path: string): Promise<T> {
    return this.send("DELETE", path) as Promise<T>;
  }

  private async send(method: string, path: string, body?: unknown): Promise<unknown> {
    const headers: Record<string, string> = {};
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json; charset=utf-8";
    let response: Response;
    try {
      response = await fetch(kPrefix + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: "omit",
        cache: "no-store",
      });
    } catch (error) {
      throw offline(error);
    }
    const value = await decode(response);
    if (response.status >= 400) {
      const error = errorOf(response.status, value);
      if (response.status === 401) this.expire(kSessionEnded);
      throw error;
    }
    return value;
  }

  private expire(notice: string): void {
    if (!this.token) return;
    this.drop();
    this.unauthorized(notice);
  }

  // Every event of the backend; the socket opens with the first listener.
  events(listener: EventListener): () => void {
    this.listeners.add(listener);
    this.ensureSocket();
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(event: ApiEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }

  private setConnected(connected: boolean): void {
    if (connected === this.connectedFlag) return;
    this.connectedFlag = connected;
    for (const listener of [...this.connectionListeners]) listener(connected);
  }

  ensureSocket(): void {
    if (this.socket || this.reconnectTimer !== undefined || !this.token) return;
    this.openSocket();
  }

  private openSocket(): void {
    if (!this.token) return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    // The one place the token appears in an address: browsers cannot set
    // headers on a WebSocket.
    const url = `${scheme}//${location.host}${kPrefix}/events?token=${encodeURIComponent(this.token)}`;
    const socket = new WebSocket(url);
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.attempts = 0;
      this.setConnected(true);
    };
    socket.onmessage = (message) => {
      if (socket !== this.socket || typeof message.data !== "string") return;
      let frame: unknown;
      try {
        frame = JSON.parse(message.data);
      } catch {
        return;
      }
      if (frame === null || typeof frame !== "object") return;
      const topic = (frame as { topic?: unknown }).topic;
      if (typeof topic !== "string") return;
      this.emit({ topic, data: (frame as { data?: unknown }).data ?? null });
    };
    socket.onclose = (close) => {
      if (socket !== this.socket) return;
      this.socket = null;
      this.setConnected(false);
      if (close.code === 4401) {
        this.expire(kSessionEnded);
        return;
      }
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (!this.token) return;
    const delay = 250 * 2 ** Math.min(this.attempts, 5);
    this.attempts += 1;
    this.reconnectTimer = window.setTimeout(() => {
      this.reconnectTimer = undefined;
      // A refused upgrade shows no status to the page; a plain request tells
      // whether the session still holds (a 401 ends it through send).
      this.get("/").then(
        () => {
          this.openSocket();
          // The backend may have changed anything while we were away.
          this.emit({ topic: "invalidate", data: { key: "*" } });
        },
        (error: unknown) => {
          if (error instanceof ApiError && error.status === 401) return;
          this.scheduleReconnect();
        },
      );
    }, delay);
  }

  private closeSocket(): void {
    if (this.reconnectTimer !== undefined) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = undefined;
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
    this.setConnected(false);
  }
}

async function decode(response: Response): Promise<unknown> {
  const text = await response.text().catch(() => "");
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export const api = new ApiClient();
