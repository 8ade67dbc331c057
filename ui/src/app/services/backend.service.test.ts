import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBridge, installFakeBridge, uninstallFakeBridge } from '../testing/fake-bridge';
import { BackendService } from './backend.service';

describe('BackendService', () => {
  let shell: FakeBridge;
  let backend: BackendService;

  beforeEach(() => {
    shell = installFakeBridge();
    backend = TestBed.inject(BackendService);
  });
  afterEach(() => uninstallFakeBridge());

  it('previewSrc gives the bare asset address without a stamp and encodes the stamp', () => {
    expect(backend.previewSrc('/home/a b/é.jpg')).toBe('asset://localhost/%2Fhome%2Fa%20b%2F%C3%A9.jpg');
    expect(backend.previewSrc('/p.jpg', null)).toBe('asset://localhost/%2Fp.jpg');
    expect(backend.previewSrc('/p.jpg', '2024-05-01 10:20:30')).toBe(
      'asset://localhost/%2Fp.jpg?t=2024-05-01%2010%3A20%3A30',
    );
  });
});
