import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Eleve } from '../../models/models';
import { installFakeBridge, uninstallFakeBridge } from '../../testing/fake-bridge';
import { ABSENT_IMAGE, eleve } from '../../testing/fake-shoot';
import { QualityGridComponent } from './quality-grid.component';
import { coverCrop } from './thumbnail';

describe('QualityGridComponent', () => {
  beforeEach(() => installFakeBridge());
  afterEach(() => uninstallFakeBridge());

  async function grid(eleves: Eleve[]) {
    const fixture = TestBed.createComponent(QualityGridComponent);
    fixture.componentRef.setInput('eleves', eleves);
    fixture.componentRef.setInput('folder', '/s/École');
    await fixture.whenStable();
    return fixture;
  }

  it('gives each pupil its state and its preview address', async () => {
    const fixture = await grid([
      eleve(1, 'Alice', 'Martin'),
      eleve(2, 'Bruno', 'Durand', { photoPath: 'a.cr2', previewPath: 'eleves/CM1/b.jpg', photoAssignedAt: '2026-01-02 03:04:05' }),
      eleve(3, 'Chloé', 'Petit', { photoPath: ABSENT_IMAGE, previewPath: ABSENT_IMAGE, isAbsent: true }),
    ]);
    expect(fixture.componentInstance.vignettes().map((v) => [v.status, v.src])).toEqual([
      ['pas-encore', null],
      ['fait', 'asset://localhost/%2Fs%2F%C3%89cole%2Feleves%2FCM1%2Fb.jpg?t=2026-01-02%2003%3A04%3A05'],
      ['absent', 'asset://localhost/' + encodeURIComponent('/s/École/' + ABSENT_IMAGE)],
    ]);
    const tiles = [...(fixture.nativeElement as HTMLElement).querySelectorAll('.tile')];
    expect(tiles.map((t) => t.className)).toEqual(['tile pas-encore', 'tile fait', 'tile absent']);
    expect(tiles[0].textContent).toContain('Pas encore de photo');
    expect(tiles[1].querySelector('app-lazy-photo canvas')!.getAttribute('aria-label')).toBe('Bruno Durand');
    expect(tiles[2].querySelector('.tag-absent')!.textContent).toBe('absent');
    expect(tiles[1].querySelector('.tag-absent')).toBeNull();
  });

  it('a click selects the pupil; no pupil shows the hint', async () => {
    const fixture = await grid([eleve(1, 'Alice', 'Martin'), eleve(2, 'Bruno', 'Durand')]);
    const chosen: number[] = [];
    fixture.componentInstance.select.subscribe((e) => chosen.push(e.id));
    (fixture.nativeElement as HTMLElement).querySelectorAll<HTMLButtonElement>('.tile')[1].click();
    expect(chosen).toEqual([2]);
    const empty = await grid([]);
    expect((empty.nativeElement as HTMLElement).textContent!.trim()).toBe('Aucun élève. Importe une liste pour commencer.');
  });
});

describe('coverCrop', () => {
  it.each([
    ['a landscape photo keeps its middle', [6000, 4000, 150, 200], { sx: 1500, sy: 0, sw: 3000, sh: 4000 }],
    ['a tall photo keeps its middle band', [1000, 2000, 300, 400], { sx: 0, sy: 333.33, sw: 1000, sh: 1333.33 }],
    ['a photo of the box shape is kept whole', [600, 800, 150, 200], { sx: 0, sy: 0, sw: 600, sh: 800 }],
  ])('%s', (_, [w, h, bw, bh], crop) => {
    const got = coverCrop(w, h, bw, bh);
    for (const key of ['sx', 'sy', 'sw', 'sh'] as const) expect(got[key]).toBeCloseTo(crop[key], 1);
  });
});
