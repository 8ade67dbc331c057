import { describe, expect, it } from 'vitest';

import {
  buildMapping,
  canImport,
  ColumnAssignment,
  detectColumnAssignments,
  duplicateRowCount,
  importableRowCount,
  incompleteRowCount,
  parsedRows,
  rowIssues,
  trimCell,
} from './import-wizard.logic';

const FULL: ColumnAssignment[] = ['nom', 'prenom', 'classe', 'ine'];

describe('detectColumnAssignments', () => {
  it('recognises the usual headings in one pass, "Prénom" as the first name', () => {
    expect(
      detectColumnAssignments(['Prénom', 'Nom', 'Classe', 'Date de naissance', 'INE', 'Sexe']),
    ).toEqual(['prenom', 'nom', 'classe', 'dateNaissance', 'ine', 'sexe']);
  });

  it.each([
    [['NOM', 'PRENOM', 'CLASSE'], ['nom', 'prenom', 'classe']],
    [['Prénom', 'Prénom', 'Classe'], ['prenom', 'nom', 'classe']],
    [['Nom', 'Nom', 'Divers'], ['nom', null, null]],
    [['Né(e) le', 'Numéro d\'inscription élève'], ['dateNaissance', 'ine']],
    [['GENRE'], ['sexe']],
    [['Civilité'], ['sexe']],
    [['CIVILITÉ'], ['sexe']],
    [['Genre', 'Sexe'], ['sexe', null]],
    [[], []],
  ])('%j gives %j', (cells, expected) => {
    expect(detectColumnAssignments(cells)).toEqual(expected);
  });

  it('takes a semicolon header line held in one cell for the first name only', () => {
    const assignments = detectColumnAssignments(['Nom;Prénom;Classe;INE']);
    expect(assignments).toEqual(['prenom']);
    expect(canImport(assignments)).toBe(false);
  });

  it('reads keywords inside data cells of a file without header', () => {
    expect(detectColumnAssignments(['Martin', 'Justine', '6A'])).toEqual([null, 'ine', null]);
  });
});

describe('canImport', () => {
  it.each<[ColumnAssignment[], boolean]>([
    [['nom', 'prenom', 'classe'], true],
    [['classe', null, 'prenom', 'nom', 'dateNaissance', 'ine', 'sexe'], true],
    [['nom', 'prenom'], false],
    [['nom', 'nom', 'prenom', 'classe'], false],
    [['nom', 'prenom', 'classe', 'ine', 'ine'], false],
    [['nom', 'prenom', 'classe', 'sexe', 'sexe'], false],
    [[], false],
  ])('%j → %s', (assignments, expected) => {
    expect(canImport(assignments)).toBe(expected);
  });
});

describe('trimCell', () => {
  // Unicode white space, as the import trims it, against look-alikes it keeps.
  const trimmed = [
    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a, 0x2028,
    0x2029, 0x202f, 0x205f, 0x3000,
  ];
  const kept = [0xfeff, 0x200b, 0x180e, 0xad, 0x2060];

  it.each(trimmed.map((c) => [c.toString(16)]))('trims U+%s at both ends', (hex) => {
    const c = String.fromCodePoint(parseInt(hex, 16));
    expect(trimCell(`${c}${c}6A ${c}B${c}`)).toBe(`6A ${c}B`);
  });

  it.each(kept.map((c) => [c.toString(16)]))('keeps U+%s', (hex) => {
    const c = String.fromCodePoint(parseInt(hex, 16));
    expect(trimCell(`${c}6A${c}`)).toBe(`${c}6A${c}`);
    expect(trimCell(` ${c} `)).toBe(c);
  });
});

describe('importableRowCount', () => {
  const rows = [
    ['Nom', 'Prénom', 'Classe', 'INE'],
    ['Martin', 'Léa', '6A', ''],
    ['Roux', '', '6A', ''],
    ['', 'Paul', '6B', ''],
    ['Petit', 'Zoé', '', ''],
    ['Blanc', 'Max', '\u00a0\u3000', ''],
    ['Noir', 'Eva', '\u0085', ''],
    ['', '', '6A', ''],
    ['\u3000', '\u00a0', '6B', ''],
    ['Vert', 'Ana'],
    ['Gris', 'Tom', '\ufeff', ''],
  ];

  // What the import then inserts: named rows with a class, the header left out when skipped.
  it.each<[string, ColumnAssignment[], boolean, number]>([
    ['header skipped', FULL, true, 4],
    ['header kept', FULL, false, 5],
    ['no class column', ['nom', 'prenom', null, 'ine'], true, 0],
    ['class read from the INE column', ['nom', 'prenom', 'ine', 'classe'], true, 0],
    ['names from one column only', [null, 'prenom', 'classe'], true, 3],
    ['nom doubled: the first column counts', ['nom', 'nom', 'classe', 'prenom'], true, 3],
  ])('%s', (_case, assignments, skip, expected) => {
    expect(importableRowCount(rows, assignments, skip)).toBe(expected);
  });

  it('is 0 without rows or with only the header', () => {
    expect(importableRowCount([], FULL, true)).toBe(0);
    expect(importableRowCount([rows[0]], FULL, true)).toBe(0);
  });
});

describe('parsedRows', () => {
  it('trims cells, leaves out the header and nameless rows, and tolerates short rows', () => {
    const rows = [
      ['Nom', 'Prénom', 'Classe', 'INE'],
      ['  Martin ', '\u00a0Léa', ' 6A ', 'abc'],
      ['', '  ', '6A', 'x'],
      ['Durand'],
    ];
    expect(parsedRows(rows, FULL, true)).toEqual([
      { index: 1, nom: 'Martin', prenom: 'Léa', classe: '6A', ine: 'abc' },
      { index: 3, nom: 'Durand', prenom: '', classe: '', ine: '' },
    ]);
    expect(parsedRows(rows, FULL, false)[0].index).toBe(0);
  });

  it('uses the first column assigned to a field', () => {
    const rows = [['A', 'B', 'C', 'D']];
    const assignments: ColumnAssignment[] = ['classe', 'nom', 'nom', 'prenom'];
    expect(parsedRows(rows, assignments, false)[0]).toMatchObject({ nom: 'B', classe: 'A' });
  });
});

describe('rowIssues', () => {
  const rows = [
    ['Nom', 'Prénom', 'Classe', 'INE'],
    ['Martin', 'Léa', '6A', '123AB'],
    ['', 'Paul', '', ''],
    ['Durand', '', '6B', '123ab'],
    ['', '', '', '123AB'],
    ['Petit', 'Zoé', '6B', '123Ab'],
    ['Roux', 'Max', '6A', '999'],
  ];

  it('lists each row problem in order, duplicates pointing at the first line shown', () => {
    const issues = rowIssues(rows, FULL, true);
    expect([...issues.entries()]).toEqual([
      [2, ['Nom manquant', "Classe manquante (ligne ignorée à l'import)"]],
      [3, ['Prénom manquant', 'Doublon de la ligne 2 (même INE)']],
      [5, ['Doublon de la ligne 2 (même INE)']],
    ]);
    expect(incompleteRowCount(issues)).toBe(2);
    expect(duplicateRowCount(issues)).toBe(2);
  });

  it('checks the first row too when it is not skipped', () => {
    const issues = rowIssues([['Martin', 'Léa', '', '1'], ['Roux', 'Max', '6A', '1']], FULL, false);
    expect(issues.get(0)).toEqual(["Classe manquante (ligne ignorée à l'import)"]);
    expect(issues.get(1)).toEqual(['Doublon de la ligne 1 (même INE)']);
  });

  it('reports nothing while the mapping is incomplete', () => {
    expect(rowIssues(rows, ['nom', 'prenom', null, 'ine'], true).size).toBe(0);
    expect(rowIssues(rows, ['nom', 'nom', 'prenom', 'classe'], true).size).toBe(0);
  });

  it('counts nothing on a clean file', () => {
    const issues = rowIssues(rows.slice(0, 2), FULL, true);
    expect(issues.size).toBe(0);
    expect(incompleteRowCount(issues)).toBe(0);
    expect(duplicateRowCount(issues)).toBe(0);
  });
});

describe('buildMapping', () => {
  it('gives column positions, null for unmapped optional fields', () => {
    expect(buildMapping([null, 'classe', 'prenom', 'nom', 'sexe'], false)).toEqual({
      nom: 3,
      prenom: 2,
      classe: 1,
      dateNaissance: null,
      ine: null,
      sexe: 4,
      skipFirstRow: false,
    });
  });

  it('refuses a mapping that cannot be imported', () => {
    expect(buildMapping(['nom', 'prenom'], true)).toBeNull();
  });
});
