#!/usr/bin/env python3
"""Reads a table with an independent reader and prints its records as JSON.

usage: read_table.py dbfread|dbf TABLE

Values are normalized the same way the engine's tests normalize theirs:
text right-trimmed, numbers as floats, currency as text with 4 decimals,
dates YYYYMMDD, datetimes YYYY-MM-DDTHH:MM:SS.mmm, logicals true/false,
blanks and empties as null. Each record carries _deleted.
"""
import datetime
import decimal
import json
import sys


def norm(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return v
    if isinstance(v, decimal.Decimal):
        return format(v.quantize(decimal.Decimal("0.0001")), "f")
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (v.microsecond // 1000)
    if isinstance(v, datetime.date):
        return v.strftime("%Y%m%d")
    if isinstance(v, bytes):
        v = v.decode("cp1252", errors="replace")
    if isinstance(v, str):
        v = v.rstrip(" \0")
        return v if v else None
    return str(v)


def with_dbfread(path):
    import dbfread
    out = []
    for deleted, records in ((False, "records"), (True, "deleted")):
        table = dbfread.DBF(path, encoding="cp1252", char_decode_errors="replace",
                            ignore_missing_memofile=True, load=True)
        for r in getattr(table, records):
            row = {k.upper(): norm(v) for k, v in r.items()}
            row["_deleted"] = deleted
            out.append(row)
    return out


def with_dbf(path):
    import dbf
    table = dbf.Table(path, codepage="cp1252")
    table.open(dbf.READ_ONLY)
    out = []
    names = table.field_names
    for r in table:
        row = {}
        for n in names:
            try:
                row[n.upper()] = norm(r[n])
            except Exception as e:  # a value the reader cannot decode
                row[n.upper()] = "<error %s>" % type(e).__name__
        row["_deleted"] = bool(dbf.is_deleted(r))
        out.append(row)
    table.close()
    return out


def main():
    reader, path = sys.argv[1], sys.argv[2]
    rows = with_dbfread(path) if reader == "dbfread" else with_dbf(path)
    json.dump(rows, sys.stdout, sort_keys=True, indent=1)


main()
