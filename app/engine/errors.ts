// What an error says, for the status line and the logs: thrown values come as Errors, DOMExceptions
// (from another realm, so `instanceof Error` can miss them), or anything else.

export function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}
