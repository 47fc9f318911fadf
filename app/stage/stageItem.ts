// What the stage holds between paints: the items actions added and the latest hands.
import type { HandPoint } from "../engine/types";
import type { MediaHandle } from "./mediaLoader";

export type Hands = ReadonlyArray<ReadonlyArray<HandPoint | undefined>>;

/** One running overlay, banner or effect. */
export interface StageItem<A> {
  cfg: A;
  startedAt: number;
  media?: MediaHandle;
  frame?: ImageBitmap;
}
