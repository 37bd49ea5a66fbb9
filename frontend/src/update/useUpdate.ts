import { useAppState, type UpdateState } from "../state/store";

export function useUpdateState(): UpdateState {
  return useAppState((s) => s.update);
}
