#!/usr/bin/env python3
"""Makes data/world/terrain.txt from a land mask and the hand-drawn features below.

Input: land8.txt, a GMT land mask of the map box at 8 x 8 samples per map cell, made by

    gmt grdlandmask -R-126/-64/24/52 -I928+n/264+n -r -Dl -N0/1/0/1/0 -Gland8.nc
    gmt grd2xyz land8.nc -ZTLa > land8.txt

Run once by hand (python3 make_terrain.py land8.txt > terrain.txt); the build reads only
terrain.txt. Standard library only.
"""
import math
import sys

W, H, S = 116, 33, 8
LON0, LAT0, DLON, DLAT = -126.0, 52.0, 0.5345, 0.8485

# The Great Lakes come out as fragments at this size; they are drawn as polygons
# (latitude, longitude) and every cell at least half covered becomes water.
LAKES = {
    "Superior": [(46.7, -92.2), (47.6, -90.3), (48.1, -89.3), (48.9, -88.2), (48.8, -86.4),
                 (48.1, -84.9), (47.0, -84.5), (46.4, -84.6), (46.4, -86.5), (46.9, -87.7),
                 (46.5, -90.5), (46.6, -91.8)],
    "Michigan": [(46.0, -85.6), (45.8, -84.8), (45.0, -85.4), (44.0, -86.5), (43.0, -86.3),
                 (42.1, -86.6), (41.6, -87.1), (41.7, -87.6), (42.5, -87.9), (43.5, -87.8),
                 (44.5, -87.6), (45.3, -86.8), (45.9, -86.2)],
    "Huron": [(45.9, -84.1), (46.2, -82.8), (46.0, -81.6), (45.9, -80.6), (44.6, -80.0),
              (44.8, -81.3), (44.6, -81.4), (43.3, -81.8), (43.0, -82.4), (43.9, -83.1),
              (44.0, -83.6), (45.0, -83.4), (45.6, -84.2)],
    "Erie": [(41.6, -83.5), (42.0, -83.1), (42.6, -81.6), (42.8, -80.0), (43.0, -78.9),
             (42.4, -79.3), (41.9, -80.9), (41.4, -82.6)],
    "Ontario": [(43.2, -79.9), (43.7, -79.4), (44.0, -77.9), (44.3, -76.3), (43.4, -76.1),
                (43.2, -77.6), (43.1, -79.0)],
}

# Mountain ranges: a chain of (latitude, longitude) points and a half width in km; land
# cells whose centre lies within that distance of the chain become mountains.
RANGES = [
    ("Coast Mountains", 55, [(52.0, -125.2), (50.6, -123.4), (49.4, -121.8)]),
    ("Cascades", 45, [(49.2, -121.3), (47.5, -121.4), (46.0, -121.8), (44.0, -122.0),
                      (42.2, -122.3), (41.0, -122.2)]),
    ("Sierra Nevada", 45, [(40.6, -121.2), (39.1, -120.3), (37.6, -119.1), (36.2, -118.4),
                           (35.4, -118.5)]),
    ("Canadian Rockies", 75, [(52.0, -117.6), (51.0, -115.6), (49.6, -114.6), (48.6, -113.7)]),
    ("Selkirks", 55, [(52.0, -118.8), (50.2, -117.6), (48.6, -116.6)]),
    ("Northern Rockies", 85, [(48.6, -113.7), (47.0, -113.3), (46.0, -114.1), (45.0, -113.6),
                              (44.3, -111.2)]),
    ("Bitterroot and Salmon River", 80, [(47.2, -115.4), (45.8, -115.2), (44.3, -115.1)]),
    ("Absaroka and Wind River", 55, [(45.2, -110.2), (43.6, -109.8), (42.6, -109.0)]),
    ("Bighorns", 35, [(45.0, -107.5), (44.0, -107.1)]),
    ("Wasatch", 35, [(42.2, -111.6), (40.6, -111.6), (39.0, -111.7)]),
    ("Uinta", 30, [(40.7, -111.0), (40.7, -109.4)]),
    ("Colorado Rockies", 85, [(41.2, -106.3), (40.0, -105.9), (39.0, -106.1), (38.0, -106.5),
                              (37.0, -106.3), (36.0, -105.6), (35.4, -105.7)]),
    ("San Juan", 60, [(38.0, -107.9), (37.4, -107.6)]),
    ("Sierra Madre Occidental", 95, [(31.2, -108.6), (28.5, -107.3), (26.0, -106.0),
                                     (24.0, -104.8)]),
    ("Sierra Madre Oriental", 45, [(26.2, -101.0), (25.3, -100.3), (24.0, -99.6)]),
    ("Appalachians", 65, [(33.8, -85.9), (35.0, -84.3), (36.1, -82.6), (37.3, -80.6),
                          (38.5, -79.6), (39.5, -78.6), (40.6, -77.3), (41.4, -75.8)]),
    ("Catskills", 30, [(42.2, -74.6), (42.0, -74.1)]),
    ("Adirondacks", 45, [(44.5, -74.6), (43.6, -74.0)]),
    ("Green and White Mountains", 35, [(42.9, -72.9), (44.4, -72.6), (44.2, -71.3)]),
    ("Laurentians", 40, [(46.6, -75.5), (47.3, -72.5), (48.3, -70.0), (49.0, -67.5)]),
    ("Chic-Chocs", 30, [(48.9, -66.8), (48.9, -65.5)]),
    ("Black Hills", 30, [(44.4, -103.8), (43.7, -103.6)]),
    ("Ouachita", 35, [(34.6, -94.6), (34.7, -93.2)]),
]

# Cells set by hand after the rules above, as (column, row, terrain character).
EDITS = [
    (6, 3, ";"),    # the Coast Mountains drop into the Strait of Georgia
    (74, 7, "."),   # the eastern Upper Peninsula, between Superior and the Straits
    (75, 7, "."),
    (76, 7, "."),
    (77, 7, "."),
    (89, 11, "."),  # Buffalo and the Niagara frontier, between Erie and Ontario
]


def cell_centre(c, r):  # c, r from 0
    return LAT0 - (r + 0.5) * DLAT, LON0 + (c + 0.5) * DLON


def km_to_segment(lat, lon, a, b):
    k = math.cos(math.radians(lat)) * 111.2
    px, py = lon * k, lat * 111.2
    ax, ay = a[1] * k, a[0] * 111.2
    bx, by = b[1] * k, b[0] * 111.2
    dx, dy = bx - ax, by - ay
    t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside(lat, lon, poly):
    n, hit = len(poly), False
    for i in range(n):
        (y1, x1), (y2, x2) = poly[i], poly[(i + 1) % n]
        if (y1 > lat) != (y2 > lat) and lon < x1 + (lat - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def main():
    vals = [int(float(v)) for v in open(sys.argv[1])]
    assert len(vals) == W * S * H * S
    nx = W * S

    def sample(c, r, sx, sy):
        wet_lake = any(inside(LAT0 - (r * S + sy + 0.5) * DLAT / S,
                              LON0 + (c * S + sx + 0.5) * DLON / S, p) for p in LAKES.values())
        return 0 if wet_lake else vals[(r * S + sy) * nx + c * S + sx]

    frac, top, bot = {}, {}, {}
    for r in range(H):
        for c in range(W):
            s = [[sample(c, r, x, y) for x in range(S)] for y in range(S)]
            frac[c, r] = sum(map(sum, s)) / (S * S)
            top[c, r] = sum(map(sum, s[:S // 2])) / (S * S / 2)
            bot[c, r] = sum(map(sum, s[S // 2:])) / (S * S / 2)
    # Lakes: a cell a third covered by a lake is water.
    land = {k: v >= 0.5 for k, v in frac.items()}
    lake = {k: False for k in frac}
    for r in range(H):
        for c in range(W):
            lat, lon = cell_centre(c, r)
            cov = 0
            for y in range(4):
                for x in range(4):
                    la = LAT0 - (r + (y + 0.5) / 4) * DLAT
                    lo = LON0 + (c + (x + 0.5) / 4) * DLON
                    cov += any(inside(la, lo, p) for p in LAKES.values())
            if cov >= 8:
                land[c, r] = False
                lake[c, r] = True
    mount = {}
    for (c, r), is_land in land.items():
        lat, lon = cell_centre(c, r)
        mount[c, r] = is_land and any(
            km_to_segment(lat, lon, pts[i], pts[i + 1]) <= hw
            for _, hw, pts in RANGES for i in range(len(pts) - 1))
    out = []
    for r in range(H):
        row = ""
        for c in range(W):
            if not land[c, r]:
                row += "~"
                continue
            # Shores are drawn on the sea coasts only: along the lakes the land runs to
            # the water, as the lines along them did.
            south_wet = r + 1 < H and not land[c, r + 1] and not lake[c, r + 1]
            north_wet = r > 0 and not land[c, r - 1] and not lake[c, r - 1]
            if south_wet and bot[c, r] < 0.5 and top[c, r] >= 0.5:
                row += ";" if mount[c, r] else ","
            elif north_wet and top[c, r] < 0.5 and bot[c, r] >= 0.5:
                row += "'"
            else:
                row += "^" if mount[c, r] else "."
        out.append(list(row))
    for c, r, ch in EDITS:
        out[r - 1][c - 1] = ch
    for row in out:
        print("".join(row))


main()
