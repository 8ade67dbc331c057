// File naming, qualities and the summary of the JPEG export window, kept free of Angular so the
// rules can be exercised on plain tables.

import type { ExportQuality, ExportSummary } from '../../models/models';
import { PageLabel, WINDOWS, routeLabel } from '../../routes';
import type { ExportService } from '../../services/export.service';
import type { SummaryView } from '../export-frame/export-summary.component';

export type ExportScope = 'eleve' | 'classe' | 'ecole';

const SCOPE_OF_WINDOW: Readonly<Partial<Record<PageLabel, ExportScope>>> = {
  [WINDOWS.exportEleve.label]: 'eleve',
  [WINDOWS.exportClasse.label]: 'classe',
  [WINDOWS.exportEcole.label]: 'ecole',
};

/** The three JPEG export windows share one root; the fragment tells which one it is. */
export function exportScope(hash: string): ExportScope {
  return SCOPE_OF_WINDOW[routeLabel(hash)] ?? 'ecole';
}

/** Each window's heading and the service operation that exports its scope. */
export const scopes: Readonly<
  Record<ExportScope, { title: string; run: keyof Pick<ExportService, 'exportEleve' | 'exportClasse' | 'exportEcole'> }>
> = {
  eleve: { title: "Exporter l'élève sous le viseur", run: 'exportEleve' },
  classe: { title: 'Exporter la classe active', run: 'exportClasse' },
  ecole: { title: 'Exporter toutes les classes', run: 'exportEcole' },
};

export const qualities: readonly ExportQuality[] = ['hd', 'ld', 'both'];

// They quote the default limits on purpose: they do not follow the settings.
export const qualityLabels: Readonly<Record<ExportQuality, string>> = {
  hd: 'HD seulement (≤ 5 Mo, archive/tirage)',
  ld: 'LD seulement (≤ 600x800 px, intranet)',
  both: 'HD + LD',
};

/**
 * The fields a template may name, in the order in which the core replaces them, each with its
 * button's label and the sample value of the preview.
 */
export const tokens: readonly { label: string; token: string; sample: string }[] = [
  { label: 'Nom', token: '[Nom]', sample: 'Durand' },
  { label: 'Prénom', token: '[Prenom]', sample: 'Marie' },
  { label: 'Identifiant', token: '[Identifiant]', sample: '1234567890A' },
  { label: 'Date de naissance', token: '[Date_Naissance]', sample: '2015-03-01' },
  { label: 'Classe', token: '[Classe]', sample: 'CM2-A' },
];

export type Preset = 'nom-prenom' | 'identifiant' | 'identifiant-nom-prenom' | 'custom';

/** The file-name choices; the custom one takes the template typed by the user. */
export const presets: readonly { value: Preset; label: string; template: string | null }[] = [
  { value: 'nom-prenom', label: 'Nom - Prénom', template: '[Nom] - [Prenom]' },
  { value: 'identifiant', label: 'Identifiant', template: '[Identifiant]' },
  {
    value: 'identifiant-nom-prenom',
    label: 'Identifiant_Nom_Prénom',
    template: '[Identifiant]_[Nom]_[Prenom]',
  },
  { value: 'custom', label: 'Personnalisé', template: null },
];

export const DEFAULT_CUSTOM_TEMPLATE = '[Nom] [Prenom] - [Date_Naissance]';

/** The template sent to the core for a preset. */
export function presetTemplate(preset: Preset, customTemplate: string): string {
  return presets.find((p) => p.value === preset)?.template ?? customTemplate;
}

/**
 * The name a sample pupil's file would get. The tokens are replaced one after the other over
 * the whole text, as the core does; unlike the core, the preview neither trims nor cleans.
 */
export function previewFilename(template: string): string {
  let name = template;
  for (const { token, sample } of tokens) name = name.split(token).join(sample);
  return name + '.jpg';
}

/** `text` with `token` in place of the characters from `start` to `end`, and the caret after it. */
export function spliceToken(
  text: string,
  start: number,
  end: number,
  token: string,
): { text: string; caret: number } {
  return { text: text.slice(0, start) + token + text.slice(end), caret: start + token.length };
}

/** The summary lines; the count names the quality selected now, not the one exported. */
export function exportSummaryView(summary: ExportSummary, quality: ExportQuality): SummaryView {
  const lines: SummaryView['lines'] = [
    { text: `${summary.totalExported} photo(s) exportée(s) (${qualityLabels[quality]}).` },
  ];
  if (summary.identifiantFallbacks.length > 0) {
    lines.push({
      text: 'Sans INE, repli sur nom/prénom pour : ' + summary.identifiantFallbacks.join(', '),
      warning: true,
    });
  }
  return { lines, failures: summary.errors };
}
