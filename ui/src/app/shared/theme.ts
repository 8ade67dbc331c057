/** The kit's dark-mode flag, kept in local storage so that every window shares it. */
export const DARK_MODE_KEY = 'velmora.dark-mode';

export function setDarkMode(dark: boolean): void {
  try {
    localStorage.setItem(DARK_MODE_KEY, String(dark));
  } catch {
    // Storage may be unavailable; the class below still applies to this window.
  }
  document.documentElement.classList.toggle('dark-theme', dark);
}
