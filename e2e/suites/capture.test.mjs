// Capture in the real program: the folder-watching mode files the JPEG files
// dropped into a folder under the current pupil and reports each step on
// "capture-event"; the camera loop with no camera says so once and stops.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  appendFileSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { App, STATE_TIMEOUT, env, scratchDir, sleep, waitFor } from '../lib/harness.mjs';

const CORPUS = path.join(env.sourceDir, '..', 'shared', 'corpus', 'images');
const corpusJpeg = (name) => readFileSync(path.join(CORPUS, name));
const FIRST = corpusJpeg('exif-orientation-examples__Portrait_1.jpg');
const SECOND = corpusJpeg('exif-orientation-examples__Landscape_1.jpg');
const CAMERA = corpusJpeg('exif-py__Olympus_E-P3_42_IndexError.jpg');

const SWAPPER = path.join(env.sourceDir, 'e2e', 'tools', 'swap_on_open.py');

const CSV = ['Nom,Prénom,Classe', 'Martin,Alice,CM1', 'Durand,Bruno,CM1', ''].join('\n');
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true };

describe('capture', { timeout: 180000 }, () => {
  let app;
  let browser;
  let shoot;
  let current;

  // The events as the page's bridge receives them: the raw JSON text and
  // its value. This listener takes the place of the page's own one for this
  // run of the program.
  const events = () => browser.execute(() => window.__captureEvents ?? []);
  const ofType = async (type) => (await events()).filter((e) => e.value.type === type);
  const waitForEvent = (type, count = 1, timeout = STATE_TIMEOUT) =>
    waitFor(async () => (await ofType(type)).length >= count,
      { timeout, message: `${count} ${type} event(s)` });

  // Starts watching a folder that appears only once a scan has reported it
  // missing: the loop's first listing is then behind it however late its
  // thread started, so every file written there is new (one written before
  // that listing would never be). The events start afresh.
  const watchNewFolder = async (name) => {
    await browser.execute(() => { window.__captureEvents = []; });
    const watched = path.join(scratchDir(name), 'watched');
    // The previous loop may still be clearing its claim.
    await waitFor(async () => (await app.tryInvoke('start_complement_watching', { folder: watched })).ok,
      { message: 'the folder loop to start' });
    await waitForEvent('Error');
    mkdirSync(watched);
    return watched;
  };
  // The Error events, less the reports that a watched folder was missing.
  const errorsOnceWatched = async () => (await ofType('Error')).map((e) => e.value)
    .filter((v) => !v.message.startsWith('Impossible de lire '));

  before(async () => {
    const dir = scratchDir('capture');
    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, CSV);
    app = await App.launch();
    browser = app.browser;
    await app.use('main');
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole du Port' });
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    const [cm1] = await app.invoke('list_classes');
    // Durand Bruno comes first in the class, so he becomes current.
    current = await app.invoke('set_classe_active', { classeId: cm1.id });
    await browser.execute(() => {
      window.__captureEvents = [];
      window.__velmoraSubscribe((name, text) => {
        if (name === 'capture-event') window.__captureEvents.push({ text, value: JSON.parse(text) });
      });
    });
  });
  after(async () => {
    await app?.quit();
  });

  test('folder watching files dropped JPEGs under the current pupil', async () => {
    // The folder appears with its files all at once, so one scan lists them
    // all; until then each scan reports that it cannot read it.
    const base = scratchDir('drop');
    const watched = path.join(base, 'watched');
    const staging = path.join(base, 'staging');
    mkdirSync(staging);
    writeFileSync(path.join(staging, 'IMG_0002.JPG'), SECOND);
    writeFileSync(path.join(staging, 'IMG_0001.jpg'), FIRST);
    writeFileSync(path.join(staging, 'notes.txt'), 'not a photo');
    assert.equal(await app.invoke('start_complement_watching', { folder: watched }), null);
    await waitForEvent('Error');
    renameSync(staging, watched);
    await waitForEvent('PhotoAssigned', 2);

    const photo = path.join(shoot.folder, 'eleves', 'CM1', 'Durand_Bruno.jpg');
    const got = (await events()).filter((e) => e.value.type !== 'Error');
    for (const e of await ofType('Error')) {
      assert.deepEqual(e.value, { type: 'Error', message: `Impossible de lire ${watched}` });
    }
    assert.deepEqual(got.map((e) => e.value.type),
      ['PhotoSkipped', 'PhotoCapturing', 'PhotoAssigned', 'PhotoCapturing', 'PhotoAssigned']);
    assert.equal(got[0].text, JSON.stringify({ type: 'PhotoSkipped',
      reason: 'Fichier ignoré (seuls les JPEG sont pris en charge en mode Complément) : notes.txt' }));
    // Compact JSON, keys in the order of the record.
    assert.equal(got[4].text, JSON.stringify({ type: 'PhotoAssigned', eleveId: current.id,
      nom: 'Durand', prenom: 'Bruno', path: photo, previewPath: photo }));
    // Name order: IMG_0001, then IMG_0002, which wins.
    assert.ok(readFileSync(photo).equals(SECOND));
    const [cm1] = await app.invoke('list_classes');
    const bruno = (await app.invoke('list_eleves', { classeId: cm1.id })).find((e) => e.id === current.id);
    assert.equal(bruno.photoPath, 'eleves/CM1/Durand_Bruno.jpg');
    assert.equal(bruno.previewPath, 'eleves/CM1/Durand_Bruno.jpg');

    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped');
  });

  test('a good photo survives files that are not whole JPEGs, until one is', async () => {
    const watched = await watchNewFolder('drop-partial');
    const photo = path.join(shoot.folder, 'eleves', 'CM1', 'Durand_Bruno.jpg');
    writeFileSync(path.join(watched, 'good.jpg'), FIRST);
    await waitForEvent('PhotoAssigned', 1);
    assert.ok(readFileSync(photo).equals(FIRST));

    // Dropped while Bruno is current: an empty file, a text file and a camera
    // file whose writer pauses halfway.
    const half = path.join(watched, 'IMG_0100.JPG');
    writeFileSync(path.join(watched, 'IMG_0099.JPG'), '');
    writeFileSync(path.join(watched, 'notes.jpg'), 'pas une photo\n');
    writeFileSync(half, CAMERA.subarray(0, CAMERA.length / 2));
    await waitForEvent('PhotoSkipped', 2);
    // Proves that nothing happens: two more scans see the half file hold
    // still, and leave it.
    await sleep(5000);
    assert.equal((await ofType('PhotoAssigned')).length, 1);
    assert.ok(readFileSync(photo).equals(FIRST), 'the good photo is still there');
    const skipped = (await ofType('PhotoSkipped')).map((e) => e.value.reason);
    const prefix = 'Fichier ignoré (seuls les JPEG sont pris en charge en mode Complément) : ';
    assert.deepEqual(skipped, [`${prefix}IMG_0099.JPG`, `${prefix}notes.jpg`]);
    const [cm1] = await app.invoke('list_classes');
    let bruno = (await app.invoke('list_eleves', { classeId: cm1.id })).find((e) => e.id === current.id);
    assert.equal(bruno.photoPath, 'eleves/CM1/Durand_Bruno.jpg');

    // The rest arrives: the whole file is filed.
    appendFileSync(half, CAMERA.subarray(CAMERA.length / 2));
    await waitForEvent('PhotoAssigned', 2);
    assert.ok(readFileSync(photo).equals(CAMERA), 'filed whole');
    bruno = (await app.invoke('list_eleves', { classeId: cm1.id })).find((e) => e.id === current.id);
    assert.equal(bruno.photoPath, 'eleves/CM1/Durand_Bruno.jpg');
    assert.deepEqual(await errorsOnceWatched(), []);

    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped');
  });

  test('a name swapped for a FIFO holds neither the watching nor the shoot', async () => {
    const kept = scratchDir('drop-swapped-kept');
    const photo = path.join(kept, 'photo.jpg');
    const fifo = path.join(kept, 'fifo');
    writeFileSync(photo, CAMERA);
    execFileSync('mkfifo', [fifo]);
    const watched = await watchNewFolder('drop-swapped');
    const name = path.join(watched, 'IMG_0200.JPG');
    // Twice: the photo shows under the name; as soon as the watching opens it
    // to judge it, the name is given to a FIFO without a writer, which the copy
    // then finds; a listing or more sees the FIFO.
    const swapper = spawn('python3', [SWAPPER, name, photo, fifo, '2', '3'],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    try {
      await waitFor(async () => (await errorsOnceWatched()).length >= 2,
        { timeout: 30000, message: 'two failed copies' });
    } catch (error) {
      // Left running, the loop would refuse the next tests' starts.
      await app.tryInvoke('stop_tethering');
      throw error;
    } finally {
      swapper.kill();
    }
    for (const e of await errorsOnceWatched()) {
      assert.deepEqual(e, { type: 'Error', message: `Impossible de copier ${name}` });
    }

    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped', 1);
    // The loop clears its claim right after its last event.
    await waitFor(async () => (await app.tryInvoke('start_complement_watching', { folder: watched })).ok,
      { message: 'a new start' });
    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped', 2);
    const opened = await app.invoke('open_shoot', { folder: shoot.folder });
    assert.equal(opened.folder, shoot.folder);
  });

  // Watches a fresh folder; `drop` files one JPEG under the current pupil.
  const watchFresh = async (name) => {
    const watched = await watchNewFolder(name);
    let dropped = 0;
    return async (bytes) => {
      writeFileSync(path.join(watched, `IMG_${++dropped}.jpg`), bytes);
      await waitForEvent('PhotoAssigned', dropped);
    };
  };
  const stopWatching = async () => {
    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped');
  };

  test('a pupil given the name of a renamed pupil never takes that pupil\'s photo', async () => {
    const [cm1] = await app.invoke('list_classes');
    const drop = await watchFresh('drop-names');
    const paul = await app.invoke('add_eleve', { classeId: cm1.id, nom: 'Durand', prenom: 'Paul' });
    await app.invoke('set_eleve_courant', { eleveId: paul.id });
    await drop(FIRST);
    await app.invoke('update_eleve', { eleveId: paul.id, nom: 'Durand', prenom: 'Pauline' });
    const late = await app.invoke('add_eleve', { classeId: cm1.id, nom: 'Durand', prenom: 'Paul' });
    await app.invoke('set_eleve_courant', { eleveId: late.id });
    await drop(SECOND);
    await stopWatching();

    const pupils = await app.invoke('list_eleves', { classeId: cm1.id });
    const pauline = pupils.find((e) => e.id === paul.id);
    const newcomer = pupils.find((e) => e.id === late.id);
    assert.equal(pauline.photoPath, 'eleves/CM1/Durand_Paul.jpg');
    assert.ok(readFileSync(path.join(shoot.folder, pauline.photoPath)).equals(FIRST), 'Pauline keeps her photo');
    assert.notEqual(newcomer.photoPath.toLowerCase(), pauline.photoPath.toLowerCase());
    assert.ok(readFileSync(path.join(shoot.folder, newcomer.photoPath)).equals(SECOND));
  });

  // Mounts a new small image of a drive that refuses hard links over `dir`
  // for the run: the kernel's driver where it has one, else the FUSE one.
  // Returns how to unmount it, or null once `t` is skipped.
  const run = (file, ...args) => execFileSync(file, args, { stdio: 'pipe' });
  const DRIVES = {
    FAT: {
      format: 'mkfs.vfat',
      mounts: [
        (image, dir) => { run('mount', '-t', 'vfat', '-o', 'loop', image, dir); },
        (image, dir) => { run('fusefat', '-o', 'rw+', image, dir); },
      ],
    },
    exFAT: {
      format: 'mkfs.exfat',
      mounts: [
        (image, dir) => { run('mount', '-t', 'exfat', '-o', 'loop', image, dir); },
        // exfat-fuse run as root wants a block device; detached at once, the
        // loop device is freed when the drive is unmounted.
        (image, dir) => {
          const device = run('losetup', '-f', '--show', image).toString().trim();
          try {
            run('mount.exfat-fuse', device, dir);
          } finally {
            run('losetup', '-d', device);
          }
        },
      ],
    },
  };
  const mountDrive = (t, kind, dir) => {
    const image = path.join(path.dirname(dir), `${kind}.img`);
    try {
      run('truncate', '-s', '8M', image);
      run(DRIVES[kind].format, image);
    } catch (error) {
      t.skip(`no ${kind} image (${DRIVES[kind].format}): ${error.message}`);
      return null;
    }
    const errors = [];
    for (const mount of DRIVES[kind].mounts) {
      try {
        mount(image, dir);
        return () => run('umount', dir);
      } catch (error) {
        errors.push(error.message);
      }
    }
    t.skip(`no way to mount a ${kind} drive is permitted here: ${errors.join('; ')}`);
    return null;
  };
  // A new shoot whose class folder CM1 is a drive of `kind`, with the pupils
  // of `csv` imported; null once `t` is skipped.
  const shootOnDrive = async (t, kind, csv) => {
    const dir = scratchDir(kind);
    const file = path.join(dir, 'eleves.csv');
    writeFileSync(file, csv);
    const created = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: `Ecole ${kind}` });
    const classDir = path.join(created.folder, 'eleves', 'CM1');
    mkdirSync(classDir, { recursive: true });
    const unmount = mountDrive(t, kind, classDir);
    if (!unmount) return null;
    await app.invoke('commit_import', { filePath: file, mapping: MAPPING });
    const [cm1] = await app.invoke('list_classes');
    return { folder: created.folder, classDir, cm1, unmount };
  };
  // Ends a test on a drive: a failure may have left the loop running on it.
  const leaveDrive = async (drive) => {
    await app.tryInvoke('stop_tethering');
    await waitForEvent('TetheringStopped').catch(() => {});
    drive.unmount();
  };

  test('a pupil is shot again on a drive that refuses hard links', async (t) => {
    const drive = await shootOnDrive(t, 'FAT', CSV);
    if (!drive) return;
    try {
      const bruno = await app.invoke('set_classe_active', { classeId: drive.cm1.id });
      const drop = await watchFresh('drop-fat');
      await drop(FIRST);
      await drop(SECOND);
      await stopWatching();
      assert.deepEqual(await errorsOnceWatched(), []);
      const filed = (await app.invoke('list_eleves', { classeId: drive.cm1.id })).find((e) => e.id === bruno.id);
      assert.equal(filed.photoPath, 'eleves/CM1/Durand_Bruno.jpg');
      assert.ok(readFileSync(path.join(drive.classDir, 'Durand_Bruno.jpg')).equals(SECOND), 'the second photo is filed');
      assert.deepEqual(readdirSync(drive.classDir), ['Durand_Bruno.jpg'], 'no hidden file stays');
    } finally {
      await leaveDrive(drive);
    }
  });

  test('names that differ in accented capitals keep their photos apart on an exFAT drive', async (t) => {
    // A card takes "élodie" and "Élodie", "Lefèvre" and "LEFÈVRE" for one name.
    const csv = ['Nom,Prénom,Classe', 'Martin,élodie,CM1', 'Lefèvre,Jean,CM1', 'LEFÈVRE,JEAN,CM1', ''].join('\n');
    const drive = await shootOnDrive(t, 'exFAT', csv);
    if (!drive) return;
    try {
      const byName = async () => new Map((await app.invoke('list_eleves', { classeId: drive.cm1.id }))
        .map((e) => [`${e.nom} ${e.prenom}`, e]));
      const pupils = await byName();
      const elodie = pupils.get('Martin élodie');
      const shots = [
        [elodie.id, FIRST],
        [pupils.get('Lefèvre Jean').id, SECOND],
        [pupils.get('LEFÈVRE JEAN').id, CAMERA],
      ];
      await app.invoke('set_classe_active', { classeId: drive.cm1.id });
      const drop = await watchFresh('drop-exfat');
      for (const [id, bytes] of shots) {
        await app.invoke('set_eleve_courant', { eleveId: id });
        await drop(bytes);
      }
      // The first name corrected, then Élodie shot again.
      await app.invoke('update_eleve', { eleveId: elodie.id, nom: 'Martin', prenom: 'Élodie' });
      await app.invoke('set_eleve_courant', { eleveId: elodie.id });
      await drop(SECOND);
      shots[0][1] = SECOND;
      await stopWatching();

      assert.deepEqual(await errorsOnceWatched(), []);
      const filed = [...(await byName()).values()];
      for (const [id, bytes] of shots) {
        const pupil = filed.find((e) => e.id === id);
        assert.ok(readFileSync(path.join(drive.folder, pupil.photoPath)).equals(bytes),
          `${pupil.nom} ${pupil.prenom} keeps the photo filed for them (${pupil.photoPath})`);
      }
      const folded = new Set(filed.map((e) => e.photoPath.toLowerCase()));
      assert.equal(folded.size, filed.length, 'no two pupils record one file');
    } finally {
      await leaveDrive(drive);
    }
  });

  test('the camera loop without a camera reports it once, then stops', async () => {
    await browser.execute(() => { window.__captureEvents = []; });
    // The folder loop may still be clearing its claim.
    await waitFor(async () => (await app.tryInvoke('start_tethering')).ok,
      { message: 'the camera loop to start' });
    await waitForEvent('CameraDisconnected');
    // Proves that nothing happens: a quiet retry or more, without a second report.
    await sleep(2500);
    assert.equal(await app.invoke('stop_tethering'), null);
    await waitForEvent('TetheringStopped');
    const got = (await events()).map((e) => e.value);
    assert.deepEqual(got.map((e) => e.type), ['CameraDisconnected', 'TetheringStopped']);
    assert.ok(got[0].reason.length > 0, 'libgphoto2 says why');
  });
});
