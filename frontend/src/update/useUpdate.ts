import { useEffect, useState } from "preact/hooks";
import { getUpdateState, subscribeUpdate, type UpdateState } from "./updateController";

export function useUpdateState(): UpdateState {
  const [value, setValue] = useState(getUpdateState);
  useEffect(() => {
    setValue(getUpdateState());
    return subscribeUpdate(() => setValue(getUpdateState()));
  }, []);
  return value;
}
