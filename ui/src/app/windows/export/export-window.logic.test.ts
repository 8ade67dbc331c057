import { describe, expect, it } from 'vitest';
import { ExportSummary } from '../../models/models';
import {
  DEFAULT_CUSTOM_TEMPLATE,
  Preset,
  exportScope,
  exportSummaryView,
  presetTemplate,
  previewFilename,
  spliceToken,
} from './export-window.logic';

describe('exportScope', () => {
  it.each([
    ['#export-eleve-window', 'eleve'],
    ['#export-classe-window', 'classe'],
    ['#export-ecole-window', 'ecole'],
    ['#export-pdf-classe-window', 'ecole'],
    ['#export-eleve-window/', 'ecole'],
    ['export-classe-window', 'ecole'],
    ['#autre', 'ecole'],
    ['', 'ecole'],
  ])('%j exports the %s scope', (hash, scope) => {
    expect(exportScope(hash)).toBe(scope);
  });
});

describe('presets and the file name preview', () => {
  it.each<[Preset, string, string]>([
    ['nom-prenom', '[Nom] - [Prenom]', 'Durand - Marie.jpg'],
    ['identifiant', '[Identifiant]', '1234567890A.jpg'],
    ['identifiant-nom-prenom', '[Identifiant]_[Nom]_[Prenom]', '1234567890A_Durand_Marie.jpg'],
    ['custom', DEFAULT_CUSTOM_TEMPLATE, 'Durand Marie - 2015-03-01.jpg'],
  ])('%s sends %j and previews %j', (preset, template, preview) => {
    expect(presetTemplate(preset, DEFAULT_CUSTOM_TEMPLATE)).toBe(template);
    expect(previewFilename(presetTemplate(preset, DEFAULT_CUSTOM_TEMPLATE))).toBe(preview);
  });

  it('only the custom preset follows the typed template', () => {
    expect(presetTemplate('custom', '[Classe]')).toBe('[Classe]');
    expect(presetTemplate('identifiant', '[Classe]')).toBe('[Identifiant]');
  });

  it.each([
    ['[Classe]/[Nom]', 'CM2-A/Durand.jpg'], // not cleaned
    ['  [Nom]  ', '  Durand  .jpg'], // not trimmed
    ['[Nom][Nom]-[Prenom]', 'DurandDurand-Marie.jpg'], // every occurrence
    ['[nom] [PRENOM] [Date Naissance]', '[nom] [PRENOM] [Date Naissance].jpg'], // case-sensitive, exact
    ['[[Nom]]', '[Durand].jpg'],
    ['photo', 'photo.jpg'],
    ['', '.jpg'],
  ])('%j previews %j', (template, preview) => {
    expect(previewFilename(template)).toBe(preview);
  });
});

describe('spliceToken', () => {
  it.each([
    ['caret in the middle', '[Nom] - [Prenom]', 7, 7, '[Nom] -[Classe] [Prenom]', 15],
    ['a selection', '[Nom] - [Prenom]', 8, 16, '[Nom] - [Classe]', 16],
    ['caret at the start', 'x', 0, 0, '[Classe]x', 8],
    ['caret at the end', 'x', 1, 1, 'x[Classe]', 9],
    ['an empty template', '', 0, 0, '[Classe]', 8],
  ])('with %s', (_, text, start, end, result, caret) => {
    expect(spliceToken(text, start, end, '[Classe]')).toEqual({ text: result, caret });
  });
});

describe('exportSummaryView', () => {
  const summary = (fallbacks: string[], errors: string[]): ExportSummary => ({
    totalExported: 12,
    identifiantFallbacks: fallbacks,
    errors,
  });

  it.each([
    ['only the count', summary([], []), 'hd', ['12 photo(s) exportée(s) (HD seulement (≤ 5 Mo, archive/tirage)).'], []],
    [
      'the fallbacks in one warning line',
      summary(['Marie Durand', 'Léo Petit'], []),
      'both',
      ['12 photo(s) exportée(s) (HD + LD).', 'Sans INE, repli sur nom/prénom pour : Marie Durand, Léo Petit'],
      [],
    ],
    [
      'the failures apart',
      summary([], ['Léo Petit : Impossible de lire /s/eleves/CM1/Petit Léo.jpg']),
      'ld',
      ['12 photo(s) exportée(s) (LD seulement (≤ 600x800 px, intranet)).'],
      ['Léo Petit : Impossible de lire /s/eleves/CM1/Petit Léo.jpg'],
    ],
  ] as const)('shows %s', (_, reply, quality, lines, failures) => {
    const view = exportSummaryView(reply, quality);
    expect(view.lines.map((l) => l.text)).toEqual(lines);
    expect(view.lines.map((l) => Boolean(l.warning))).toEqual(lines.map((_, i) => i === 1));
    expect(view.failures).toEqual(failures);
  });
});
