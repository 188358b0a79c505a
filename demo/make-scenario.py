#!/usr/bin/env python3
"""Writes demo/scenario.json: an instrument for `make demo` holding twelve tests of
several materials and objects over four days, with pressure curves that give sensible
m and W, and a picture on its display.

    python3 demo/make-scenario.py > demo/scenario.json

The output is deterministic, so regenerating it changes nothing unless this script did.
"""

import json
import sys
import math
import random

SCALE = 0.01          # kPa per raw unit
RESIST_FACTOR = 50    # instrument constant, enters m = t / (0.423 * factor * ln(D1/D2))
RATE = 10             # samples per second

# (date (y, mo, d), time (h, mi, s), material, object, target m in s/cm3, seconds, coeffs)
TESTS = [
    ((2026, 3, 10), (9, 42, 7), 0, 0, 3.1, 90, (0.0, 0.0)),
    ((2026, 3, 10), (9, 58, 31), 0, 0, 3.6, 90, (0.0, 0.0)),
    ((2026, 3, 10), (10, 21, 12), 0, 3, 8.2, 120, (0.0, 0.0)),
    ((2026, 3, 10), (11, 5, 49), 0, 3, 11.5, 120, (0.0, 0.0)),
    ((2026, 3, 11), (10, 12, 3), 0, 2, 24.0, 150, (0.0, 0.0)),
    ((2026, 3, 11), (10, 40, 26), 0, 2, 31.0, 150, (0.0, 0.0)),
    ((2026, 3, 11), (14, 3, 55), 1, 1, 5.5, 100, (1.2, 5.0)),
    ((2026, 3, 11), (14, 27, 18), 1, 1, 7.9, 100, (1.2, 5.0)),
    ((2026, 3, 12), (9, 15, 40), 0, 0, 15.2, 150, (0.0, 0.0)),
    ((2026, 3, 12), (9, 37, 2), 0, 0, 48.0, 180, (0.0, 0.0)),
    ((2026, 3, 13), (11, 50, 14), 2, 4, 2.2, 80, (2.0, 3.0)),
    ((2026, 3, 13), (12, 18, 45), 0, 3, 70.0, 180, (0.0, 0.0)),
]

GRADES = [4.6, 6.6, 9.5, 13.8, 19.7, 29.1, 42.1, 61.0, 88.6]


def concrete_grade(m):
    for j, bound in enumerate(GRADES, start=1):
        if m < bound:
            return 2 * j
    return 20


def stuff_grade(coeffs, m):
    x = coeffs[0] + coeffs[1] * math.log10(m)
    if x < 1:
        return 0
    g = int(x)
    return g + 1 if g % 2 else g


def pressure_curve(rng, atm_kpa, start_kpa, m, seconds):
    """Seepage back into the evacuated chamber: the deficit decays exponentially with
    the time constant that gives m, plus the instrument's small sensor noise."""
    tau = m * 0.423 * RESIST_FACTOR
    count = seconds * RATE + 1
    samples = []
    for i in range(count):
        t = i / RATE
        p = atm_kpa - (atm_kpa - start_kpa) * math.exp(-t / tau) + rng.gauss(0.0, 0.015)
        samples.append(max(0, min(65535, round(p / SCALE))))
    return samples


def calc_m(samples, atm_raw):
    """The program's m, to print next to the target."""
    p = [s * SCALE for s in samples]
    n = len(p)
    s = next((i for i in range(n) if p[i] - p[0] > 1.0), 0)
    if s + 5 * RATE < n:
        s += 5 * RATE
    d1 = atm_raw * SCALE - p[s]
    d2 = atm_raw * SCALE - p[-1]
    return (n - 1 - s) / (math.log(d1 / d2) * 0.423 * RESIST_FACTOR * RATE)


# A 5 x 7 font for the display text.
FONT = {
    " ": ["00000"] * 7,
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "=": ["00000", "00000", "11111", "00000", "11111", "00000", "00000"],
    "/": ["00000", "00001", "00010", "00100", "01000", "10000", "00000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "m": ["00000", "00000", "11010", "10101", "10101", "10001", "10001"],
    "s": ["00000", "00000", "01110", "10000", "01110", "00001", "11110"],
    "c": ["00000", "00000", "01110", "10000", "10000", "10001", "01110"],
    "k": ["10000", "10000", "10010", "10100", "11000", "10100", "10010"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
}

WIDTH, HEIGHT = 98, 64


def draw_text(pixels, x, y, text):
    for ch in text:
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "1" and 0 <= x + col < WIDTH and 0 <= y + row < HEIGHT:
                    pixels[y + row][x + col] = 1
        x += 6


def screen_image(last, m, grade):
    """The display after the last test: title, number and date, m and W, and the curve."""
    pixels = [[0] * WIDTH for _ in range(HEIGHT)]
    (year, month, day), (hour, minute, _), *_ = last
    draw_text(pixels, 1, 0, "QEL-1.0")
    draw_text(pixels, 61, 0, f"{hour:02}:{minute:02}")
    for x in range(WIDTH):
        pixels[8][x] = 1
    draw_text(pixels, 1, 11, f"N12 {day:02}.{month:02}.{year % 100:02}")
    draw_text(pixels, 1, 20, f"m={m:.1f} W{grade}")
    # Axes and the pressure curve in the lower part.
    top, bottom, left = 30, 62, 2
    for y in range(top, bottom + 1):
        pixels[y][left] = 1
    for x in range(left, WIDTH - 1):
        pixels[bottom][x] = 1
    for x in range(left + 1, WIDTH - 1):
        t = (x - left) / (WIDTH - 2 - left)
        y = bottom - 2 - round((1 - math.exp(-3 * t)) * (bottom - top - 4))
        pixels[y][x] = 1
    image = bytearray(784)
    for k in range(784):
        column, page = k % WIDTH, k // WIDTH
        byte = 0
        for bit in range(8):
            if pixels[8 * page + bit][column]:
                byte |= 1 << bit
        image[k] = byte
    return image.hex().upper()


def main():
    rng = random.Random(20260310)
    results = []
    summary = []
    last_m = last_grade = None
    for number, test in enumerate(TESTS, start=1):
        (year, month, day), (hour, minute, second), stuff, obj, target, seconds, coeffs = test
        atm_raw = round(rng.uniform(99.4, 101.9) / SCALE)
        start_kpa = rng.uniform(17.0, 24.0)
        samples = pressure_curve(rng, atm_raw * SCALE, start_kpa, target, seconds)
        m = calc_m(samples, atm_raw)
        grade = concrete_grade(m) if stuff == 0 else stuff_grade(coeffs, m)
        summary.append(f"#{number}: m = {m:.2f} (target {target}), W{grade}")
        last_m, last_grade = m, grade
        results.append({
            "date": [second, minute, hour, day, month, year - 2000],
            "number": number,
            "stuff": stuff,
            "object": obj,
            "rate": RATE,
            "aux": [0, 0, 0],
            "atm_raw": atm_raw,
            "resist_factor": RESIST_FACTOR,
            "scale": SCALE,
            "coeffs": list(coeffs),
            "samples": samples,
        })
    scenario = {
        "attached": True,
        "name_reply": "\u0000QEL-1.0",
        "data_version": 65537,
        "results": results,
        "screen": screen_image(TESTS[-1], last_m, last_grade),
    }
    print(json.dumps(scenario, ensure_ascii=True, separators=(",", ":")))
    for line in summary:
        print(line, file=sys.stderr)


if __name__ == "__main__":
    main()
