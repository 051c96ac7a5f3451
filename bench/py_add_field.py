#!/usr/bin/env python3
"""The same structure change through python3-dbf, for comparison:
adds one column to a table.  py_add_field.py TABLE"""
import sys

import dbf

t = dbf.Table(sys.argv[1])
t.open(dbf.READ_WRITE)
t.add_fields("pa_extra C(15)")
t.close()
