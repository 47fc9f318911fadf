// The three kinds of drag inside the page, each with a plain-text payload.
export const ActionDragType = "application/x-zentu-action";
export const KeyDragType = "application/x-zentu-key";
export const TriggerDragType = "application/x-zentu-trigger";
