#!/usr/bin/env python3
"""Writes a test table of an old kind with python3-dbf.

usage: write_old_table.py plain|memo PATH

plain: type byte 0x03, no memo; memo: type byte 0xF5 with its .fpt. Code
page 850, a non-ASCII name, a blank date and a deleted record; the
engine's tests compare against what the readers see before a change.
"""
import datetime
import sys

import dbf

kind, path = sys.argv[1], sys.argv[2]
specs = "name C(10); amt N(9,2); day D; flag L"
if kind == "memo":
    specs += "; note M"
t = dbf.Table(path, specs, dbf_type="db3" if kind == "plain" else "fp", codepage="cp850")
t.open(dbf.READ_WRITE)
rows = [("Alpha", 12.5, datetime.date(2024, 1, 31), True, "hello memo"),
        ("B\u00eata", -3, None, False, ""),
        ("Gamma", 123456.78, datetime.date(1999, 12, 31), None, "line one\r\nline two " + "x" * 200)]
for r in rows:
    t.append(r if kind == "memo" else r[:4])
dbf.delete(t[2])
t.close()
