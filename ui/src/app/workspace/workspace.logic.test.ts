import { describe, expect, it } from 'vitest';
import { eleve } from '../testing/fake-shoot';
import {
  KeyPress,
  absentAction,
  brightnessLabel,
  displayedBrightness,
  filterEleves,
  isFirst,
  isLast,
  keyMove,
} from './workspace.logic';

const a = eleve(1, 'Alice', 'Martin');
const b = eleve(2, 'Bruno', 'Durand');
const c = eleve(3, 'Chloé', 'Écuyer');
const other = eleve(9, 'Zoé', 'Ailleurs', { classeId: 2 });

describe('position in the class list', () => {
  it.each([
    ['no current pupil', [a, b, c], null, true, true],
    ['first of three', [a, b, c], a, true, false],
    ['middle', [a, b, c], b, false, false],
    ['last of three', [a, b, c], c, false, true],
    ['the only pupil', [a], a, true, true],
    ['not in the list', [a, b, c], other, true, false],
    ['an empty list', [], other, true, true],
  ])('%s', (_, list, current, first, last) => {
    expect(isFirst(list, current)).toBe(first);
    expect(isLast(list, current)).toBe(last);
  });
});

describe('brightness', () => {
  it.each([
    [null, null, 0],
    [null, eleve(1, 'A', 'B', { photoBrightness: -40 }), -40],
    [30, eleve(1, 'A', 'B', { photoBrightness: -40 }), 30],
    [0, eleve(1, 'A', 'B', { photoBrightness: 50 }), 0],
  ])('dragging %s over %o shows %s', (dragging, current, shown) => {
    expect(displayedBrightness(dragging, current)).toBe(shown);
  });

  it.each([
    [0, 'Normal'],
    [30, 'Clair (+30)'],
    [100, 'Clair (+100)'],
    [-20, 'Foncé (-20)'],
  ])('%s reads %s', (value, label) => {
    expect(brightnessLabel(value)).toBe(label);
  });
});

describe('search', () => {
  const list = [a, b, c];
  it.each([
    ['', [1, 2, 3]],
    ['   ', [1, 2, 3]],
    ['MARTIN', [1]],
    ['  alice mar ', [1]],
    ['n', [1, 2]],
    ['Chloé', [3]],
    ['chloe', []],
    ['écuyer', [3]],
    ['ecuyer', []],
    ['Martin Alice', []],
  ])('%j finds %j', (query, ids) => {
    expect(filterEleves(list, query).map((e) => e.id)).toEqual(ids);
  });
});

describe('absent button', () => {
  it.each([
    [null, 'mark'],
    [eleve(1, 'A', 'B'), 'mark'],
    [eleve(1, 'A', 'B', { photoPath: 'x.jpg', previewPath: 'x.jpg' }), 'clear-photo'],
    [eleve(1, 'A', 'B', { photoPath: 'absent.png', isAbsent: true }), 'clear-absence'],
  ])('%o: %s', (current, action) => {
    expect(absentAction(current)).toBe(action);
  });
});

describe('keyboard', () => {
  const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
    key,
    defaultPrevented: false,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    target: document.body,
    ...more,
  });
  const editable = document.createElement('div');
  editable.setAttribute('contenteditable', 'true');
  const free = { qualityView: false, isFirst: false, isLast: false };

  it.each<[string, KeyPress, Partial<typeof free>, string | null]>([
    ['Enter', press('Enter'), {}, 'next'],
    ['right arrow', press('ArrowRight'), {}, 'next'],
    ['left arrow', press('ArrowLeft'), {}, 'previous'],
    ['Shift does not stop it', press('ArrowRight', { target: document.createElement('button') }), {}, 'next'],
    ['Enter on the last pupil', press('Enter'), { isLast: true }, null],
    ['left arrow on the first pupil', press('ArrowLeft'), { isFirst: true }, null],
    ['right arrow on the first pupil', press('ArrowRight'), { isFirst: true }, 'next'],
    ['another key', press('ArrowDown'), {}, null],
    ['a letter', press('a'), {}, null],
    ['already handled', press('Enter', { defaultPrevented: true }), {}, null],
    ['with Ctrl', press('ArrowRight', { ctrlKey: true }), {}, null],
    ['with Alt', press('ArrowRight', { altKey: true }), {}, null],
    ['with Meta', press('ArrowLeft', { metaKey: true }), {}, null],
    ['in the quality view', press('Enter'), { qualityView: true }, null],
    ['in a text field', press('ArrowRight', { target: document.createElement('input') }), {}, null],
    ['in a text area', press('Enter', { target: document.createElement('textarea') }), {}, null],
    ['in a select', press('ArrowLeft', { target: document.createElement('select') }), {}, null],
    ['in an editable element', press('Enter', { target: editable }), {}, null],
  ])('%s', (_, key, state, move) => {
    expect(keyMove(key, { ...free, ...state })).toBe(move);
  });
});
