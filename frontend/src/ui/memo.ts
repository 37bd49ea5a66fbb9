// A component that renders again only when one of its props changed (compared with Object.is).
import { Component, h, type ComponentType, type FunctionComponent } from "preact";

export function shallowEqual<P extends object>(a: P, b: P): boolean {
  const keysA = Object.keys(a) as (keyof P)[];
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((key) => Object.is(a[key], b[key]));
}

export function memo<P extends object>(render: FunctionComponent<P>): ComponentType<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      return !shallowEqual(this.props as P, next);
    }
    render() {
      return h(render, this.props as P & { children?: never });
    }
  }
  (Memo as { displayName?: string }).displayName = render.name;
  return Memo as unknown as ComponentType<P>;
}
