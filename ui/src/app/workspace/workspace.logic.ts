import { Classe, Eleve } from '../models/models';

/** Position of the pupil in the class list, -1 when absent or not given. */
function positionOf(eleves: readonly Eleve[], current: Eleve | null): number {
  return current ? eleves.findIndex((e) => e.id === current.id) : -1;
}

/** "← Précédent" and the left arrow have nowhere to go. */
export function isFirst(eleves: readonly Eleve[], current: Eleve | null): boolean {
  return current === null || positionOf(eleves, current) <= 0;
}

/** "Suivant →", Enter and the right arrow have nowhere to go; an empty list counts as last. */
export function isLast(eleves: readonly Eleve[], current: Eleve | null): boolean {
  return current === null || eleves.length === 0 || positionOf(eleves, current) === eleves.length - 1;
}

/** The slider's value while it moves, else the stored one. */
export function displayedBrightness(dragging: number | null, current: Eleve | null): number {
  return dragging ?? current?.photoBrightness ?? 0;
}

export function brightnessLabel(brightness: number): string {
  if (brightness > 0) return `Clair (+${brightness})`;
  if (brightness < 0) return `Foncé (${brightness})`;
  return 'Normal';
}

/** Case-insensitive match on "<prenom> <nom>"; accents are kept as typed. */
export function filterEleves(eleves: readonly Eleve[], query: string): readonly Eleve[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return eleves;
  return eleves.filter((e) => fullName(e).toLowerCase().includes(needle));
}

export function fullName(eleve: Pick<Eleve, 'prenom' | 'nom'>): string {
  return `${eleve.prenom} ${eleve.nom}`;
}

export function classeLabel(classe: Classe): string {
  return `${classe.nom} (${classe.elevesAvecPhoto}/${classe.totalEleves})`;
}

/** What the absent button does to the current pupil, and what it reads. */
export type AbsentAction = 'mark' | 'clear-absence' | 'clear-photo';

export function absentAction(current: Eleve | null): AbsentAction {
  if (!current?.photoPath) return 'mark';
  return current.isAbsent ? 'clear-absence' : 'clear-photo';
}

export const ABSENT_BUTTON_TEXT: Record<AbsentAction, string> = {
  mark: 'Absent',
  'clear-absence': "Annuler l'absence",
  'clear-photo': 'Annuler la photo',
};

export type KeyMove = 'next' | 'previous';

/** The part of a key press that decides whether the workspace moves. */
export interface KeyPress {
  key: string;
  defaultPrevented: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

const KEY_MOVES: Record<string, KeyMove> = { Enter: 'next', ArrowRight: 'next', ArrowLeft: 'previous' };
const TYPING_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);
const EDITABLE = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';

function isTyping(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element?.tagName) return false;
  return TYPING_TAGS.has(element.tagName) || element.isContentEditable || element.closest(EDITABLE) !== null;
}

/**
 * The move a key press asks for, or null when the press is someone else's:
 * already handled, with a modifier other than Shift, while the grid is shown,
 * while typing, or at the end of the list (the key then keeps its default).
 */
export function keyMove(
  press: KeyPress,
  state: { qualityView: boolean; isFirst: boolean; isLast: boolean },
): KeyMove | null {
  if (press.defaultPrevented || press.altKey || press.ctrlKey || press.metaKey) return null;
  if (state.qualityView || isTyping(press.target)) return null;
  const move = KEY_MOVES[press.key];
  if (move === 'next' && state.isLast) return null;
  if (move === 'previous' && state.isFirst) return null;
  return move ?? null;
}
