#!/usr/bin/env python3
"""Writes PardisoData.TXT, the 57-equation test system of Zentrolix.

Where the system comes from
---------------------------
The matrix is the finite-element matrix of the problem

    -div(grad u) + u = f   on a regular octagon of radius 1,
    du/dn = g              on its boundary,

discretised with linear (P1) triangles. The mesh has 57 nodes: the 8 corners of
the octagon and 49 interior nodes (a 7 x 7 grid of spacing 0.2, each node moved
by a small fixed offset so that no four nodes lie on one circle), joined by the
Delaunay triangulation. A triangulation of a convex polygon with V nodes, b of
them on the boundary, has 3V - b - 3 edges: 160 here. Each edge couples two
equations, so the upper triangle holds 57 diagonal and 160 off-diagonal values,
217 in all. The matrix is stiffness plus mass, which makes it symmetric positive
definite (the mass matrix alone already is).

The right-hand side is the matrix times the nodal values of the known solution
u(x, y) = 1 + x - 2y + xy, so the exact solution of the discrete system is known.

File layout: one heading line; the 217 values of the upper triangle, row by row,
columns increasing; one heading line; the 58 one-based row pointers; one heading
line; the 217 one-based column numbers; one heading line; the 57 right-hand-side
values. Reals are written with 17 significant digits in E notation, lines end
in LF.

Usage: make_sample.py [output file]   (default: PardisoData.TXT beside this script)
"""

import math
import os
import sys

CORNERS = 8
GRID = 7
SPACING = 0.2
EXPECTED_NODES = 57
EXPECTED_EDGES = 3 * EXPECTED_NODES - CORNERS - 3  # 160


def exact_solution(x, y):
    return 1.0 + x - 2.0 * y + x * y


def nodes():
    """Octagon corners first, then the interior grid with fixed small offsets."""
    points = []
    for k in range(CORNERS):
        angle = 2.0 * math.pi * k / CORNERS + math.pi / CORNERS
        points.append((math.cos(angle), math.sin(angle)))
    half = (GRID - 1) / 2.0
    for i in range(GRID):
        for j in range(GRID):
            dx = 0.03 * math.sin(1.7 * i + 2.3 * j + 0.5)
            dy = 0.03 * math.cos(2.9 * i - 1.3 * j + 0.2)
            points.append(((j - half) * SPACING + dx, (i - half) * SPACING + dy))
    return points


def circumcircle_contains(points, triangle, p):
    (ax, ay), (bx, by), (cx, cy) = (points[v] for v in triangle)
    px, py = p
    # In-circle determinant, with the triangle taken counter-clockwise.
    orient = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    rows = [(ax - px, ay - py), (bx - px, by - py), (cx - px, cy - py)]
    m = [(u, v, u * u + v * v) for u, v in rows]
    det = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
           - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
           + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
    return det * orient > 0


def delaunay(points):
    """Bowyer-Watson insertion, starting from a triangle that holds every point."""
    work = list(points) + [(-100.0, -100.0), (100.0, -100.0), (0.0, 100.0)]
    outer = set(range(len(points), len(work)))
    triangles = [tuple(sorted(outer))]
    for index, p in enumerate(points):
        bad = [t for t in triangles if circumcircle_contains(work, t, p)]
        edge_count = {}
        for t in bad:
            for e in ((t[0], t[1]), (t[1], t[2]), (t[0], t[2])):
                edge_count[e] = edge_count.get(e, 0) + 1
        triangles = [t for t in triangles if t not in bad]
        for (u, v), count in edge_count.items():
            if count == 1:
                triangles.append(tuple(sorted((u, v, index))))
    return [t for t in triangles if not outer.intersection(t)]


def assemble(points, triangles):
    """Stiffness plus mass matrix of linear triangles, as {(row, column): value}."""
    matrix = {}
    for t in triangles:
        (x1, y1), (x2, y2), (x3, y3) = (points[v] for v in t)
        area = 0.5 * abs((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1))
        b = (y2 - y3, y3 - y1, y1 - y2)
        c = (x3 - x2, x1 - x3, x2 - x1)
        for i in range(3):
            for j in range(3):
                stiffness = (b[i] * b[j] + c[i] * c[j]) / (4.0 * area)
                mass = area / 12.0 * (2.0 if i == j else 1.0)
                key = (t[i], t[j])
                matrix[key] = matrix.get(key, 0.0) + stiffness + mass
    return matrix


def lines_of(values, per_line, form):
    return [" ".join(form(v) for v in values[k:k + per_line]) for k in range(0, len(values), per_line)]


def real(value):
    return f"{value:.16E}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "PardisoData.TXT")

    unordered = nodes()
    # Number the equations row by row across the domain (by y, then x).
    order = sorted(range(len(unordered)), key=lambda k: (round(unordered[k][1], 6), unordered[k][0]))
    points = [unordered[k] for k in order]
    triangles = delaunay(points)
    edges = {tuple(sorted(e)) for t in triangles for e in ((t[0], t[1]), (t[1], t[2]), (t[0], t[2]))}
    assert len(points) == EXPECTED_NODES, len(points)
    assert len(edges) == EXPECTED_EDGES, len(edges)

    matrix = assemble(points, triangles)
    n = len(points)
    a, ia, ja = [], [1], []
    for row in range(n):
        for column in sorted(c for (r, c) in matrix if r == row and c >= row):
            value = matrix[(row, column)]
            assert abs(value) > 1e-12, (row, column)
            a.append(value)
            ja.append(column + 1)
        ia.append(len(a) + 1)
    assert len(a) == n + EXPECTED_EDGES

    u = [exact_solution(x, y) for x, y in points]
    b = [sum(matrix.get((r, c), 0.0) * u[c] for c in range(n)) for r in range(n)]

    out = [f"Matrix values a: {len(a)} entries of the upper triangle, row by row"]
    out += lines_of(a, 4, real)
    out.append(f"Row pointers ia: {len(ia)} entries, one-based")
    out += lines_of(ia, 10, str)
    out.append(f"Column numbers ja: {len(ja)} entries, one-based")
    out += lines_of(ja, 10, str)
    out.append(f"Right-hand side b: {len(b)} entries")
    out += lines_of(b, 4, real)
    with open(target, "w", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
