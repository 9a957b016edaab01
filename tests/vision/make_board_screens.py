#!/usr/bin/python3
"""Screenshots of real Go programs for the board finder's stored set (screens/).

    make_board_screens.py OUT_DIR PHOTO_A PHOTO_B [SCENE ...]

Makes the scenes listed in SCENES below (all, or those named): cgoban's
black-and-white look with setups of many stones, qGo's paper board in a small
window. Each is shot twice with the same windows at the same places: once
with its stones (the screenshot, written to OUT_DIR) and once on an empty
board of the same size, on which the board's outer lines and its surface are
measured; the line for screens/truth.txt is printed. The positions are GNU Go
playing itself (setups: until so many stones are on the board; games: so
many moves), so a run makes other positions than the stored ones.

Runs on the X display in $DISPLAY: 1920x1080 with a window manager (openbox),
as scripts/with-test-session.sh or a plain `Xvfb :N -screen 0 1920x1080x24`
with openbox makes it. Needs Debian's cgoban, qgo, gnugo, feh, xterm,
xdotool, wmctrl, x11-xserver-utils, imagemagick, python3-numpy and
python3-pil; PHOTO_A and PHOTO_B are photographs (any JPEG or PNG) for the
photo viewer beside the board.
"""
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = ""  # a folder of the run's own, for the games, the programs' homes and the empty boards
LETTERS = "ABCDEFGHJKLMNOPQRST"


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


class Gnugo:
    def __init__(self, size, seed, level=1):
        self.p = subprocess.Popen(["/usr/games/gnugo", "--mode", "gtp", "--level", str(level), "--seed", str(seed)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.size = size
        self.cmd(f"boardsize {size}")
        self.cmd("clear_board")

    def cmd(self, c):
        self.p.stdin.write(c + "\n")
        self.p.stdin.flush()
        lines = []
        while True:
            line = self.p.stdout.readline()
            if line == "\n" and lines:
                break
            if not line.strip() and not lines:
                continue
            lines.append(line.rstrip("\n"))
        text = "\n".join(lines)
        if not text.startswith("="):
            raise RuntimeError(f"gnugo: {c}: {text}")
        return text[1:].strip()

    def stones(self):
        return sum(len(self.cmd(f"list_stones {c}").split()) for c in ("black", "white"))

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.flush()
        self.p.wait()


def sgf_point(vertex, size):
    x = LETTERS.index(vertex[0].upper())
    y = size - int(vertex[1:])
    return chr(97 + x) + chr(97 + y)


def setup_position(size, stones, seed, name):
    """A position of GNU Go playing itself until `stones` stones are on the board, as setup stones."""
    g = Gnugo(size, seed)
    colour, passes = "black", 0
    while g.stones() < stones and passes < 2:
        passes = passes + 1 if g.cmd(f"genmove {colour}").upper() == "PASS" else 0
        colour = "white" if colour == "black" else "black"
    sgf = g.cmd("printsgf")
    count = g.stones()
    g.close()
    sgf = re.sub(r"GN\[[^\]]*\]", f"GN[{name}]", sgf)
    sgf = re.sub(r"DT\[[^\]]*\]", "", sgf)
    return sgf, count


def game_moves(size, moves, seed, name):
    """A game of GNU Go playing itself, `moves` moves long."""
    g = Gnugo(size, seed, level=2)
    seq, colour = [], "B"
    for _ in range(moves):
        v = g.cmd("genmove " + ("black" if colour == "B" else "white"))
        if v.upper() in ("PASS", "RESIGN"):
            break
        seq.append(f";{colour}[{sgf_point(v, size)}]")
        colour = "W" if colour == "B" else "B"
    count = g.stones()
    g.close()
    return f"(;GM[1]FF[4]SZ[{size}]KM[6.5]GN[{name}]PB[Black]PW[White]\n{''.join(seq)})\n", count


def empty_sgf(size, name):
    return f"(;GM[1]FF[4]SZ[{size}]KM[6.5]GN[{name}]PB[Black]PW[White])\n"


# ---------------------------------------------------------------- windows

def window_ids(pattern, by="--name"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", by, pattern], capture_output=True, text=True).stdout
    return out.split()


def wait_window(pattern, by="--name", timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = window_ids(pattern, by)
        if ids:
            return ids[-1]
        time.sleep(0.2)
    raise RuntimeError(f"no window {pattern}")


def place(wid, x, y, w, h):
    run("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
    run("xdotool", "windowsize", wid, str(w), str(h))
    run("xdotool", "windowmove", wid, str(x), str(y))


def maximise(wid):
    run("wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz")


def shot(path):
    run("xdotool", "mousemove", "1919", "1079")
    time.sleep(0.3)
    run("import", "-window", "root", "png24:" + path)


def settle(seconds):
    """cgoban shows its copyright over the board for a few seconds after it starts."""
    time.sleep(seconds)


class Side:
    """Other windows beside the Go program: a photo viewer or a terminal."""

    def __init__(self):
        self.procs = []

    def photo(self, image, x, y, w, h):
        p = subprocess.Popen(["feh", "--title", "photo", "-g", f"{w}x{h}+{x}+{y}", "-Z", "--scale-down", image])
        self.procs.append(p)
        wid = wait_window("^photo$")
        place(wid, x, y, w, h)

    def terminal(self, x, y, cols, rows, text_file):
        p = subprocess.Popen(["xterm", "-T", "terminal", "-geometry", f"{cols}x{rows}+{x}+{y}", "-hold", "-e",
                              "cat", text_file])
        self.procs.append(p)
        wait_window("^terminal$")

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait()
        self.procs = []


def desktop(colour):
    run("xsetroot", "-solid", colour)


# ---------------------------------------------------------------- programs

def cgoban(sgf_path, name, geometry, home):
    env = dict(os.environ, HOME=home)
    # cgoban forks and its parent exits: it is started in a process group of its own, ended as a whole.
    p = subprocess.Popen(["/usr/games/cgoban", "-nocolor", "-edit", sgf_path], env=env, start_new_session=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wid = wait_window(f"^{re.escape(name)}$")
    tools = wait_window("^Cgoban Tools$")
    if geometry == "max":
        maximise(wid)
        run("xdotool", "windowmove", tools, "1300", "640")
    else:
        place(wid, *geometry)
        x, y, w, h = geometry
        # the tools beside the board window, not over the board
        tx = x + w + 10 if x + w + 320 <= 1920 else max(0, x - 320)
        run("xdotool", "windowmove", tools, str(tx), str(y + 600))
    return p, wid


def qgo(sgf_path, geometry, home):
    env = dict(os.environ, HOME=home)
    p = subprocess.Popen(["/usr/games/qgo", sgf_path], env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wid = wait_window(" - qGo$")
    main = wait_window("^qGo 2\\.1\\.0$")
    if geometry == "max":
        maximise(wid)
    else:
        place(wid, *geometry)
    time.sleep(0.5)
    run("xdotool", "windowactivate", "--sync", wid)
    run("xdotool", "key", "End")
    return p, wid


def qgo_home(home, skin):
    os.makedirs(home + "/.config/qGo", exist_ok=True)
    with open(home + "/.config/qGo/qGo.conf", "w") as f:
        f.write(f"[General]\nSKIN={skin}\n\n[ENGINES]\n1\\args=--mode gtp --quiet --level 10\n"
                "1\\path=/usr/games/gnugo\nsize=1\n")


# ---------------------------------------------------------------- truth

def gray_of(path):
    return np.asarray(Image.open(path).convert("L")).astype(np.int32)


def rgb_of(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


def dark_runs(dark, axis_rows, min_len):
    """For each row (or column), the longest run of dark pixels: (start, end) or None."""
    m = dark if axis_rows else dark.T
    out = []
    for line in m:
        best, start = None, None
        for i, v in enumerate(np.append(line, False)):
            if v and start is None:
                start = i
            elif not v and start is not None:
                if i - start >= min_len and (best is None or i - start > best[1] - best[0]):
                    best = (start, i)
                start = None
        out.append(best)
    return out


def grid_lines(gray, lines, area, vertical):
    """The board's lines of one direction in `area` (x, y, w, h): [first, last] pixel of each line."""
    x, y, w, h = area
    part = gray[y:y + h, x:x + w] < 110
    runs = dark_runs(part, not vertical, 60)
    clusters = []  # [start, end, [indices]]
    for i, r in enumerate(runs):
        if r is None:
            continue
        for c in clusters:
            if abs(r[0] - c[0]) <= 2 and abs(r[1] - c[1]) <= 2:
                c[2].append(i)
                break
        else:
            clusters.append([r[0], r[1], [i]])
    for _, _, idx in sorted(clusters, key=lambda c: -len(c[2])):
        # adjacent rows of one line merged
        merged = []
        for i in idx:
            if merged and i - merged[-1][1] <= 1:
                merged[-1][1] = i
            else:
                merged.append([i, i])
        if len(merged) == lines:
            off = x if vertical else y
            return [(a + off, b + off) for a, b in merged]
    raise RuntimeError(f"no {lines} {'vertical' if vertical else 'horizontal'} lines in {area}")


def flood_box(gray, seed, tolerance):
    """The bounding box of the 4-connected pixels around `seed` whose 2x2 mean is within tolerance of the seed's."""
    g = gray.astype(np.float64)
    mean = (g[:-1, :-1] + g[1:, :-1] + g[:-1, 1:] + g[1:, 1:]) / 4
    sx, sy = seed
    ref = mean[sy, sx]
    ok = np.abs(mean - ref) <= tolerance
    seen = np.zeros_like(ok)
    stack = [(sx, sy)]
    seen[sy, sx] = True
    H, W = ok.shape
    while stack:
        x, y = stack.pop()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < W and 0 <= ny < H and ok[ny, nx] and not seen[ny, nx]:
                seen[ny, nx] = True
                stack.append((nx, ny))
    # Each side where most rows (columns) of the filled ring end: a few pixels
    # leaking past a corner (a shadow's rounded end) do not count.
    rows = [np.nonzero(r)[0] for r in seen if r.any()]
    cols = [np.nonzero(c)[0] for c in seen.T if c.any()]
    x0 = int(np.median([r[0] for r in rows]))
    x1 = int(np.median([r[-1] for r in rows]))
    y0 = int(np.median([c[0] for c in cols]))
    y1 = int(np.median([c[-1] for c in cols]))
    # a 2x2 mean at (x, y) covers pixels x..x+1 and y..y+1
    return (x0, y0, x1 - x0 + 2, y1 - y0 + 2)


def measure(empty_png, lines, window, tolerance=10):
    gray = gray_of(empty_png)
    xs = grid_lines(gray, lines, window, True)
    ys = grid_lines(gray, lines, window, False)
    gx, gy = xs[0][0], ys[0][0]
    gw, gh = xs[-1][1] - gx + 1, ys[-1][1] - gy + 1
    step = gw / (lines - 1)
    seed = (gx - 3, gy + int(step / 2))
    sx, sy, sw, sh = flood_box(gray, seed, tolerance)
    return (sx, sy, sw, sh), (gx, gy, gw, gh)


def differs_outside(a_png, b_png, box):
    a, b = gray_of(a_png), gray_of(b_png)
    d = a != b
    x, y, w, h = box
    d[y:y + h, x:x + w] = False
    return int(d.sum())


def window_rect(wid):
    out = run("xdotool", "getwindowgeometry", "--shell", wid)
    v = dict(line.split("=") for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


BROWN, GREY = "#6e5238", "#7a7a7a"
PHOTO_A, PHOTO_B = "photo_a", "photo_b"  # replaced by the photographs named on the command line

# name, program, lines, stones (cgoban) or moves (qgo), seed, desktop, program geometry, side windows
SCENES = [
    ("cgoban_13_nocolor_70st_rightedge_photo", "cgoban", 13, 70, 11, BROWN, (1118, 30, 800, 960),
     [("photo", PHOTO_A, 40, 120, 1000, 700)]),
    ("cgoban_19_nocolor_200st_max", "cgoban", 19, 200, 12, GREY, "max", []),
    ("cgoban_13_nocolor_111st_max", "cgoban", 13, 111, 13, BROWN, "max", []),
    ("cgoban_19_nocolor_60st_medium_xterm", "cgoban", 19, 60, 14, GREY, (700, 40, 1000, 1000),
     [("terminal", 0, 0, 100, 60)]),
    ("cgoban_19_nocolor_229st_left_photo", "cgoban", 19, 229, 15, BROWN, (0, 20, 1050, 1040),
     [("photo", PHOTO_B, 1060, 200, 850, 600)]),
    ("cgoban_13_nocolor_50st_small_xterm", "cgoban", 13, 50, 16, GREY, (300, 200, 560, 640),
     [("terminal", 900, 100, 110, 50)]),
    ("cgoban_19_nocolor_120st_max", "cgoban", 19, 120, 17, BROWN, "max", []),
    ("cgoban_13_nocolor_105st_medium_photo", "cgoban", 13, 105, 18, GREY, (60, 60, 820, 980),
     [("photo", PHOTO_A, 900, 50, 1000, 700)]),
    ("qgo_9_paper_green_real_40mv_small", "qgo", 9, 40, 30, GREY, (400, 200, 818, 500), []),
    ("qgo_9_paper_green_real_38mv_small_xterm", "qgo", 9, 38, 33, BROWN, (1000, 500, 818, 500),
     [("terminal", 0, 0, 120, 70)]),
    ("qgo_9_paper_green_real_44mv_small_photo", "qgo", 9, 44, 23, GREY, (60, 80, 800, 490),
     [("photo", PHOTO_B, 950, 100, 900, 620)]),
    ("qgo_9_paper_green_real_40mv_small_topleft", "qgo", 9, 40, 24, BROWN, (2, 24, 830, 510), []),
]


def make(scene, out_dir):
    name, program, lines, count, seed, colour, geometry, sides = scene
    os.makedirs(WORK, exist_ok=True)
    title = f"Game {seed}"
    if program == "cgoban":
        sgf, stones = setup_position(lines, count, seed, title)
    else:
        sgf, stones = game_moves(lines, count, seed, title)
    full, empty = f"{WORK}/{name}.sgf", f"{WORK}/{name}_empty.sgf"
    with open(full, "w") as f:
        f.write(sgf)
    with open(empty, "w") as f:
        f.write(empty_sgf(lines, title) if program == "qgo" else re.sub(r"A[BW](\[..\])+", "", sgf.replace("\n", "")))
    shots = {}
    for which, path in (("stones", full), ("empty", empty)):
        home = f"{WORK}/home_{name}_{which}"
        os.makedirs(home, exist_ok=True)
        if program == "qgo":
            qgo_home(home, "/usr/share/qgo/boardtextures/paper.png")
        desktop(colour)
        side = Side()
        for s in sides:
            if s[0] == "photo":
                side.photo(PHOTOS[s[1]], *s[2:])
            else:
                side.terminal(*s[1:], f"{WORK}/terminal.txt")
        if program == "cgoban":
            p, wid = cgoban(path, title, geometry, home)
        else:
            p, wid = qgo(path, geometry, home)
        settle(7)
        rect = window_rect(wid)
        png = f"{WORK}/{name}_{which}.png"
        shot(png)
        shots[which] = (png, rect)
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        side.close()
        while window_ids(f"^{re.escape(title)}$") or window_ids(" - qGo$"):
            time.sleep(0.2)
        time.sleep(0.5)
    (png, rect), (empty_png, empty_rect) = shots["stones"], shots["empty"]
    if rect != empty_rect:
        raise RuntimeError(f"{name}: the window moved: {rect} and {empty_rect}")
    surface, grid = measure(empty_png, lines, rect)
    outside = differs_outside(png, empty_png, surface)
    os.replace(png, f"{out_dir}/{name}.png")
    line = f"{name}.png board {program} {lines} {' '.join(map(str, surface))}  {' '.join(map(str, grid))}"
    print(line, f"# {stones} stones on the board; {outside} pixels differ outside the surface; window {rect}", flush=True)
    return line


if __name__ == "__main__":
    import tempfile
    out_dir, photo_a, photo_b = sys.argv[1:4]
    wanted = sys.argv[4:]
    PHOTOS = {PHOTO_A: os.path.abspath(photo_a), PHOTO_B: os.path.abspath(photo_b)}
    WORK = tempfile.mkdtemp(prefix="board-screens.")
    with open(f"{WORK}/terminal.txt", "w") as f:
        f.write(subprocess.run(["/usr/games/gnugo", "--help"], capture_output=True, text=True).stdout)
    for scene in SCENES:
        if not wanted or scene[0] in wanted:
            make(scene, out_dir)
