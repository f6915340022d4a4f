#!/usr/bin/python3
# Reads a workbook back with openpyxl, an independent reader, and prints what the export's tests
# compare as JSON: every sheet's name, merged spans, sizes and each written cell's value and look.
import json
import sys

import openpyxl


def colour(c):
    if c is None or c.type != "rgb" or c.rgb in (None, "00000000"):
        return None
    return c.rgb


def side(s):
    return [s.style, colour(s.color)] if s is not None and s.style else None


book = openpyxl.load_workbook(sys.argv[1])
out = {"active": book.index(book.active), "sheets": []}
for ws in book.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
            cells[c.coordinate] = {
                "value": c.value,
                "font": c.font.name,
                "bold": bool(c.font.b),
                "size": c.font.sz,
                "colour": colour(c.font.color),
                "fill": fill,
                "h": c.alignment.horizontal,
                "v": c.alignment.vertical,
                "wrap": bool(c.alignment.wrap_text),
                "borders": [side(c.border.left), side(c.border.right), side(c.border.top), side(c.border.bottom)],
            }
    out["sheets"].append({
        "name": ws.title,
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "widths": [[d.min, d.max, d.width] for d in ws.column_dimensions.values() if d.width],
        "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height},
        "maxRow": ws.max_row,
        "cells": cells,
    })
json.dump(out, sys.stdout, ensure_ascii=False)
