#!/usr/bin/env python3
"""Writes a test table with python3-dbf (an independent writer).

usage: write_table.py PATH

The table has memo, T, I, Y, B, N with decimals, L and D fields and a
deleted record; the engine's tests know the values below.
"""
import datetime
import decimal
import sys

import dbf

# The library's name for the kind of table whose type byte is 0x30.
KIND = next(k for k, c in dbf.table_types.items() if 0x30 in c._supported_tables)

path = sys.argv[1]
t = dbf.Table(path, "name C(10); amt N(9,2); cnt I; cur Y; dbl B; flag L; day D; when T; note M",
              dbf_type=KIND, codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append(("Alpha", 12.5, 7, decimal.Decimal("18.25"), 8.0, True, datetime.date(2024, 1, 31),
          datetime.datetime(2000, 1, 1, 12, 0, 0), "hello memo"))
t.append(("B\u00eata", -3, -2, decimal.Decimal("-1.5"), 1.25, False, None, None, ""))
t.append(("Gamma", 123456.78, 2147483000, decimal.Decimal("123456789.1234"), -0.5, None,
          datetime.date(1999, 12, 31), datetime.datetime(1995, 1, 2, 13, 35, 38, 999000),
          "line one\r\nline two " + "x" * 200))
dbf.delete(t[2])
t.close()
