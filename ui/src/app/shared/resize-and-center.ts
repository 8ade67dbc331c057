import { activeBridge } from '../bridge';

export interface WindowSize {
  width: number;
  height: number;
}

/**
 * Sizes the calling window (logical px), then centres and focuses it.
 * Resolves once the size is set, without waiting for the centring and focus.
 */
export async function resizeAndCenter(height = 800, width = 600): Promise<WindowSize> {
  const bridge = activeBridge();
  await bridge.setWindowSize(width, height);
  void bridge
    .centerWindow()
    .then(() => bridge.focusWindow())
    .catch((err) => console.error(err));
  return { width, height };
}
