#!/usr/bin/env python3
"""Reads large pupil lists with import::read_all_rows and with Python's readers.

Builds lists of 10,000 and 100,000 pupils in csv, xlsx (openpyxl), ods
(written directly as an OpenDocument package) and xls (xlwt; the BIFF8
format stops at 65,536 rows, so the large xls list holds 65,535 pupils and
its header). Each read runs in its own process so that the peak memory
(ru_maxrss from wait4) belongs to that one read; the time is measured inside
the process, around the read alone. Then imports each list into a fresh
shoot with bench_import and reports rows per second.

    bench/import_compare.py --bench build/bench/bench_import [--sizes 10000,100000]

Build bench_import without sanitizers, e.g.
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_SHELL=OFF
    cmake --build build/bench --target bench_import
Needs python3-openpyxl, python3-xlrd, python3-odf and python3-xlwt (Debian).
"""

import argparse
import csv
import datetime
import json
import os
import random
import subprocess
import sys
import time
import zipfile
from xml.sax.saxutils import escape

HEADER = ["Nom", "Prénom", "Classe", "Naissance", "INE", "Sexe"]
XLS_MAX_ROWS = 65536
SURNAMES = ["Martin", "Bernard", "Dubois", "Thomas", "Robert", "Richard", "Petit", "Durand",
            "Leroy", "Moreau", "Simon", "Laurent", "Lefèvre", "Michel", "Garcia", "Faure",
            "Rousseau", "Blanc", "Guérin", "Müller", "N'Diaye", "Nguyễn", "da Silva"]
FIRST_NAMES = ["Léa", "Hugo", "Chloé", "Lucas", "Inès", "Louis", "Zoé", "Gabriel", "Jade",
               "Raphaël", "Anaïs", "Noé", "Maëlys", "Théo", "Élodie", "Adam", "Lina"]
CLASSES = [f"{level}{group}" for level in ("6e", "5e", "4e", "3e") for group in "ABCDE"]


def pupils(count):
    rng = random.Random(count)
    for i in range(count):
        born = datetime.date(2008, 1, 1) + datetime.timedelta(days=rng.randrange(2500))
        yield [rng.choice(SURNAMES), rng.choice(FIRST_NAMES), rng.choice(CLASSES), born,
               f"{rng.randrange(10**9):09d}{chr(65 + i % 26)}{chr(65 + (i // 26) % 26)}",
               rng.choice("MF")]


def write_csv(path, count):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(HEADER)
        for p in pupils(count):
            w.writerow(p[:3] + [p[3].isoformat()] + p[4:])


def write_xlsx(path, count):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Élèves")
    ws.append(HEADER)
    for p in pupils(count):
        ws.append(p)  # the birth date becomes a date serial with a date format
    wb.save(path)


def write_xls(path, count):
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Eleves")
    date_style = xlwt.easyxf(num_format_str="DD/MM/YYYY")
    for c, h in enumerate(HEADER):
        ws.write(0, c, h)
    for r, p in enumerate(pupils(count), start=1):
        for c, v in enumerate(p):
            ws.write(r, c, v, date_style) if c == 3 else ws.write(r, c, v)
    wb.save(path)


def write_ods(path, count):
    def cell(v):
        if isinstance(v, datetime.date):
            iso = v.isoformat()
            return (f'<table:table-cell office:value-type="date" office:date-value="{iso}">'
                    f"<text:p>{iso}</text:p></table:table-cell>")
        return (f'<table:table-cell office:value-type="string"><text:p>{escape(v)}</text:p>'
                "</table:table-cell>")

    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
    parts = [f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ns} '
             'office:version="1.2"><office:body><office:spreadsheet>'
             '<table:table table:name="Élèves"><table:table-column '
             'table:number-columns-repeated="6"/>']
    parts.append("<table:table-row>" + "".join(cell(h) for h in HEADER) + "</table:table-row>")
    for p in pupils(count):
        parts.append("<table:table-row>" + "".join(cell(v) for v in p) + "</table:table-row>")
    parts.append("</table:table></office:spreadsheet></office:body></office:document-content>")
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                'manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" '
                'manifest:media-type="text/xml"/></manifest:manifest>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", manifest, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("content.xml", "".join(parts), compress_type=zipfile.ZIP_DEFLATED)


WRITERS = {"csv": write_csv, "xlsx": write_xlsx, "ods": write_ods, "xls": write_xls}

# Each Python reader turns the first sheet into rows of text, as our reader
# does, so both sides do the same work.
PY_READERS = {
    "csv": ("csv", """
import csv
def read(path):
    with open(path, newline='', encoding='utf-8') as f:
        return [row for row in csv.reader(f)]
"""),
    "xlsx": ("openpyxl", """
import openpyxl
def read(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    ws = wb.worksheets[0]
    rows = [['' if v is None else str(v) for v in r] for r in ws.iter_rows(values_only=True)]
    wb.close()
    return rows
"""),
    "xls": ("xlrd", """
import xlrd
def read(path):
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    return [[str(v) for v in sh.row_values(i)] for i in range(sh.nrows)]
"""),
    "ods": ("odfpy", """
from odf.opendocument import load
from odf.table import Table, TableRow, TableCell
from odf import teletype
def read(path):
    table = load(path).spreadsheet.getElementsByType(Table)[0]
    rows = []
    for tr in table.getElementsByType(TableRow):
        row = []
        for tc in tr.getElementsByType(TableCell):
            n = int(tc.getAttribute('numbercolumnsrepeated') or 1)
            row.extend([teletype.extractText(tc)] * n)
        rows.append(row)
    return rows
"""),
}

PY_CHILD = """
import json, sys, time
{code}
def peak_kib():
    with open('/proc/self/status') as f:
        return int(next(l for l in f if l.startswith('VmHWM:')).split()[1])
if sys.argv[1] == '--baseline':
    print(json.dumps({{'rows': 0, 'seconds': 0.0, 'peakKiB': peak_kib()}}))
else:
    t = time.perf_counter()
    rows = read(sys.argv[1])
    s = time.perf_counter() - t
    print(json.dumps({{'rows': len(rows), 'seconds': s, 'peakKiB': peak_kib()}}))
"""


def run_measured(cmd, timeout):
    """Runs cmd; returns (its JSON line, its peak RSS in MiB) or (None, reason).

    The child reports its own high-water mark (VmHWM): wait4's ru_maxrss
    would also count this script's memory, inherited at the fork."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > timeout:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None, f"timeout {timeout:.0f}s"
        time.sleep(0.02)
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    if os.waitstatus_to_exitcode(status) != 0:
        return None, (err.strip().splitlines() or ["failed"])[-1]
    result = json.loads(out.strip().splitlines()[-1])
    return result, result["peakKiB"] / 1024.0


def best_of(cmd, repeat, timeout):
    best, peak = None, 0.0
    for _ in range(repeat):
        result, rss = run_measured(cmd, timeout)
        if result is None:
            return None, rss
        peak = max(peak, rss)
        if best is None or result["seconds"] < best["seconds"]:
            best = result
    return best, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", default="build/bench/bench_import")
    ap.add_argument("--out", default="build/bench/import_lists")
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--formats", default="csv,xlsx,ods,xls")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--python", default="/usr/bin/python3",
                    help="interpreter that has the Debian readers")
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    formats = args.formats.split(",")
    files = []
    for size in sizes:
        for fmt in formats:
            count = min(size, XLS_MAX_ROWS - 1) if fmt == "xls" else size
            path = os.path.join(args.out, f"eleves_{size}.{fmt}")
            if not os.path.exists(path):
                t = time.perf_counter()
                WRITERS[fmt](path, count)
                print(f"wrote {path} ({count} pupils, {os.path.getsize(path) / 1e6:.1f} MB, "
                      f"{time.perf_counter() - t:.1f}s)", file=sys.stderr)
            files.append((fmt, size, count, path))

    baselines = {}
    for fmt in formats:
        name, code = PY_READERS[fmt]
        _, rss = run_measured([args.python, "-c", PY_CHILD.format(code=code), "--baseline"],
                              args.timeout)
        baselines[fmt] = rss
    tiny = os.path.join(args.out, "one_row.csv")
    with open(tiny, "w") as f:
        f.write("a\n")
    own_base = run_measured([args.bench, "read", tiny], 30)[1]

    results = []
    print("\n| file | pupils | MB | velmora read | peak MiB | Python reader | read | peak MiB "
          "| time ratio | import rows/s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for fmt, size, count, path in files:
        ours, our_rss = best_of([args.bench, "read", path], args.repeat, args.timeout)
        name, code = PY_READERS[fmt]
        theirs, their_rss = best_of([args.python, "-c", PY_CHILD.format(code=code), path],
                                    args.repeat if size <= 10000 or fmt != "ods" else 1,
                                    args.timeout)
        commit, _ = run_measured([args.bench, "commit", path], args.timeout)
        row = {"format": fmt, "pupils": count, "path": path,
               "mb": os.path.getsize(path) / 1e6, "ours": ours, "oursPeakMiB": our_rss,
               "reader": name, "theirs": theirs, "theirsPeakMiB": their_rss, "commit": commit}
        results.append(row)
        if ours and theirs and ours["rows"] != theirs["rows"]:
            print(f"warning: {path}: {ours['rows']} rows here, {theirs['rows']} with {name}",
                  file=sys.stderr)

        def fmt_read(r, rss):
            return ("-", str(rss)) if r is None else (f"{r['seconds'] * 1000:.0f} ms",
                                                      f"{rss:.0f}")

        o_t, o_m = fmt_read(ours, our_rss)
        p_t, p_m = fmt_read(theirs, their_rss)
        ratio = f"{theirs['seconds'] / ours['seconds']:.1f}x" if ours and theirs else "-"
        rps = f"{commit['rowsPerSecond']:,.0f}" if isinstance(commit, dict) else "-"
        print(f"| {os.path.basename(path)} | {count:,} | {row['mb']:.1f} | {o_t} | {o_m} | {name} "
              f"| {p_t} | {p_m} | {ratio} | {rps} |")
        sys.stdout.flush()

    print(f"\nPeak memory includes the process itself: bench_import alone peaks at "
          f"{own_base:.0f} MiB; the Python interpreter with its reader imported peaks at "
          + ", ".join(f"{PY_READERS[f][0]} {baselines[f]:.0f} MiB" for f in formats) + ".")
    print("Times are the best of the runs (odfpy on the large list: one run); the time ratio "
          "is the Python reader's time over ours.")
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"baselines": baselines, "benchBaselineMiB": own_base, "results": results}, f,
                  indent=1)


if __name__ == "__main__":
    main()
