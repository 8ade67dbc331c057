import { describe, expect, it } from 'vitest';
import { fieldErrorLines } from './field-errors';

describe('fieldErrorLines', () => {
  it('uses the rule message, or names a rule without one', () => {
    expect(fieldErrorLines(null, {})).toEqual([]);
    expect(fieldErrorLines({ required: true, pattern: {} }, { required: "Nom de l'école requis" })).toEqual([
      "Nom de l'école requis",
      'Erreur de validation : pattern',
    ]);
  });
});
