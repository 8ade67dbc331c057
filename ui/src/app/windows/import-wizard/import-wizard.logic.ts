// Column mapping and row checks of the import wizard, kept free of Angular so the rules can be
// exercised on plain tables.

import type { ColumnMapping } from '../../models/models';

export type TargetField = 'prenom' | 'nom' | 'classe' | 'dateNaissance' | 'ine' | 'sexe';

/** One entry per column of the preview: the pupil field it holds, or null when unused. */
export type ColumnAssignment = TargetField | null;

// The order matters: header detection tries the fields in this order, and `prenom` must come
// before `nom` because "prénom" contains "nom".
export const targetFields: readonly TargetField[] = [
  'prenom',
  'nom',
  'classe',
  'dateNaissance',
  'ine',
  'sexe',
];

export const targetFieldLabels: Readonly<Record<TargetField, string>> = {
  prenom: 'Prénom',
  nom: 'Nom',
  classe: 'Classe',
  dateNaissance: 'Date de naissance',
  ine: 'INE',
  sexe: 'Genre',
};

export const HEADER_KEYWORDS: Readonly<Record<TargetField, readonly string[]>> = {
  prenom: ['prenom', 'prénom'],
  nom: ['nom'],
  classe: ['classe'],
  dateNaissance: ['naissance', 'né(e)', 'ne(e)'],
  ine: ['ine', "numéro d'inscription", "numéro d'inscription élève"],
  sexe: ['sexe', 'genre', 'civilité'],
};

export interface ParsedRow {
  /** Position of the row in the preview (0 is the file's first row). */
  index: number;
  nom: string;
  prenom: string;
  classe: string;
  ine: string;
}

const REQUIRED_FIELDS: readonly TargetField[] = ['nom', 'prenom', 'classe'];
const OPTIONAL_FIELDS: readonly TargetField[] = ['dateNaissance', 'ine', 'sexe'];

/**
 * Guesses each column's field from a header row. Each field goes to at most one column, the
 * leftmost whose text contains one of its keywords; a column whose text only matches fields
 * already taken stays unused (so a second "Prénom" column falls through to `nom`).
 */
export function detectColumnAssignments(cells: readonly string[]): ColumnAssignment[] {
  const taken = new Set<TargetField>();
  return cells.map((cell) => {
    const text = (cell ?? '').toLowerCase();
    const field = targetFields.find(
      (f) => !taken.has(f) && HEADER_KEYWORDS[f].some((keyword) => text.includes(keyword)),
    );
    if (field === undefined) return null;
    taken.add(field);
    return field;
  });
}

function countOf(assignments: readonly ColumnAssignment[], field: TargetField): number {
  return assignments.filter((a) => a === field).length;
}

export function canImport(assignments: readonly ColumnAssignment[]): boolean {
  return (
    REQUIRED_FIELDS.every((f) => countOf(assignments, f) === 1) &&
    OPTIONAL_FIELDS.every((f) => countOf(assignments, f) <= 1)
  );
}

// The core reads a cell without the white space at its ends, white space as Unicode defines it
// (the no-break space and the ideographic space included, the byte-order mark not): the page
// must trim the same characters, or it counts rows the import then skips.
const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

export function trimCell(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, '');
}

function cellOf(
  row: readonly string[],
  assignments: readonly ColumnAssignment[],
  field: TargetField,
): string {
  const column = assignments.indexOf(field);
  if (column < 0 || column >= row.length) return '';
  return trimCell(row[column] ?? '');
}

// The import's row rules, each stated once: a row without any name is skipped without a word,
// a named row without class is skipped with a problem shown on it, every other row is a pupil.
function hasName(row: ParsedRow): boolean {
  return row.nom !== '' || row.prenom !== '';
}

function hasClasse(row: ParsedRow): boolean {
  return row.classe !== '';
}

/** The rows that will be looked at for problems: the header row and nameless rows are left out. */
export function parsedRows(
  rows: readonly (readonly string[])[],
  assignments: readonly ColumnAssignment[],
  skipFirstRow: boolean,
): ParsedRow[] {
  const result: ParsedRow[] = [];
  rows.forEach((row, index) => {
    if (skipFirstRow && index === 0) return;
    const parsed: ParsedRow = {
      index,
      nom: cellOf(row, assignments, 'nom'),
      prenom: cellOf(row, assignments, 'prenom'),
      classe: cellOf(row, assignments, 'classe'),
      ine: cellOf(row, assignments, 'ine'),
    };
    if (hasName(parsed)) result.push(parsed);
  });
  return result;
}

/** The pupils the import will insert with these columns: rows without class or name are not. */
export function importableRowCount(
  rows: readonly (readonly string[])[],
  assignments: readonly ColumnAssignment[],
  skipFirstRow: boolean,
): number {
  return parsedRows(rows, assignments, skipFirstRow).filter(hasClasse).length;
}

/**
 * Problems per row index, in the order the user should read them. None are computed while the
 * mapping is incomplete: with a missing or doubled column every row would look wrong.
 */
export function rowIssues(
  rows: readonly (readonly string[])[],
  assignments: readonly ColumnAssignment[],
  skipFirstRow: boolean,
): Map<number, string[]> {
  const issues = new Map<number, string[]>();
  if (!canImport(assignments)) return issues;
  const firstRowOfIne = new Map<string, number>();
  for (const row of parsedRows(rows, assignments, skipFirstRow)) {
    const problems: string[] = [];
    if (row.nom === '') problems.push('Nom manquant');
    if (row.prenom === '') problems.push('Prénom manquant');
    if (!hasClasse(row)) problems.push("Classe manquante (ligne ignorée à l'import)");
    if (row.ine !== '') {
      const key = row.ine.toLowerCase();
      const first = firstRowOfIne.get(key);
      if (first === undefined) {
        firstRowOfIne.set(key, row.index);
      } else {
        problems.push(`Doublon de la ligne ${first + 1} (même INE)`);
      }
    }
    if (problems.length > 0) issues.set(row.index, problems);
  }
  return issues;
}

export function incompleteRowCount(issues: ReadonlyMap<number, readonly string[]>): number {
  return [...issues.values()].filter((p) => p.some((text) => text.includes('manquant'))).length;
}

export function duplicateRowCount(issues: ReadonlyMap<number, readonly string[]>): number {
  return [...issues.values()].filter((p) => p.some((text) => text.startsWith('Doublon'))).length;
}

/** The mapping to send, or null while the columns do not allow an import. */
export function buildMapping(
  assignments: readonly ColumnAssignment[],
  skipFirstRow: boolean,
): ColumnMapping | null {
  if (!canImport(assignments)) return null;
  const optional = (field: TargetField) => {
    const column = assignments.indexOf(field);
    return column < 0 ? null : column;
  };
  return {
    nom: assignments.indexOf('nom'),
    prenom: assignments.indexOf('prenom'),
    classe: assignments.indexOf('classe'),
    dateNaissance: optional('dateNaissance'),
    ine: optional('ine'),
    sexe: optional('sexe'),
    skipFirstRow,
  };
}
