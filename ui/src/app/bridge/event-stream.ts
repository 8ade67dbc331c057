import { Observable } from 'rxjs';
import { Bridge, UnlistenFn } from './bridge';

/**
 * The payloads of one event as a stream. Each subscriber has its own
 * listener, registered on subscription and removed on unsubscription, even
 * when the unsubscription comes before the registration has finished.
 */
export function eventStream<T>(bridge: Bridge, event: string): Observable<T> {
  return new Observable<T>((subscriber) => {
    let unlisten: UnlistenFn | null = null;
    let ended = false;
    bridge.listen<T>(event, (payload) => subscriber.next(payload)).then(
      (fn) => {
        if (ended) fn();
        else unlisten = fn;
      },
      (err) => subscriber.error(err),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
  });
}
