# SPDX-License-Identifier: GPL-2.0-or-later
"""The dock's colours in OBS's own themes, measured from screenshots: every
phase of the clock readable in the Light theme, and a change of theme while
OBS runs."""

import re
from collections import Counter

from PIL import Image

from obsharness import LOADED_LINE, PLUGIN, obs_themes_dir, tesseract, wait_for
from test_source import dominant_colour

# The top of the dock, with the status line and the clock, where the harness
# docks it: right of OBS's main window, which opens at 0,0 on the screen.
DOCK_AREA = (840, 60, 1300, 300)
LIGHT = "com.obsproject.Yami.Light"
GREY = (0x9B, 0xA2, 0xAA)

# Phases wide enough that a running clock stays in each for minutes, while
# OCR reads it on a busy machine: warning from 10:00, critical from 05:00.
WARNING_AT, CRITICAL_AT = 600_000, 300_000
# name, remaining ms of a running clock, the minutes it shows within a minute
PHASES = [
    ("normal", 1_530_000, {"25", "24"}),
    ("warning", 450_000, {"07", "06"}),
    ("critical", 210_000, {"03", "02"}),
    ("over", -5_000, {"00", "01"}),
]
CLOCK_TEXT = re.compile(r"^-?(\d\d):\d\d$")


def luminance(colour):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """WCAG 2 contrast ratio of two colours."""
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def hue(colour):
    r, g, b = (c / 255 for c in colour)
    high, low = max(r, g, b), min(r, g, b)
    spread = high - low
    if spread == 0:
        return 0.0
    if high == r:
        h = (g - b) / spread
    elif high == g:
        h = (b - r) / spread + 2
    else:
        h = (r - g) / spread + 4
    return (h * 60) % 360


def hue_distance(a, b):
    d = abs(hue(a) - hue(b))
    return min(d, 360 - d)


def pixels(image):
    return list(image.get_flattened_data() if hasattr(image, "get_flattened_data") else image.getdata())


def commonest(colours):
    return Counter(colours).most_common(1)[0][0]


def read_words(shot, scratch, area=DOCK_AREA):
    """The background of area in the screenshot (its commonest colour), and
    the words OCR reads there, each with its box on the screen. Each pixel is
    first turned into its distance from the background, dark on white, so
    light and dark themes read alike."""
    region = shot.convert("RGB").crop(area)
    background = commonest(pixels(region))
    ink = Image.new("L", region.size)
    ink.putdata([0 if max(abs(c - b) for c, b in zip(p, background)) > 48 else 255 for p in pixels(region)])
    scale = 3
    ink = ink.resize((region.width * scale, region.height * scale), Image.LANCZOS).point(
        lambda v: 255 if v > 128 else 0)
    ink.save(scratch)
    out = tesseract(scratch, "--psm", "11", "tsv")
    words = []
    for line in out.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) == 12 and cells[11].strip():
            left, top, width, height = (int(v) // scale for v in cells[6:10])
            box = (area[0] + left, area[1] + top, area[0] + left + width, area[1] + top + height)
            words.append((cells[11].strip(), box))
    return background, words


def colours_in(shot, box, pad=2):
    """The colours inside box. The background is the commonest colour; the
    text's the commonest of the pixels that stand apart from it, which in
    large text are the strokes' fully covered ones. Small text may have none
    of those: its strongest pixel is the one that stands out most."""
    left, top, right, bottom = box
    region = pixels(shot.convert("RGB").crop((left - pad, top - pad, right + pad, bottom + pad)))
    background = commonest(region)
    strokes = [p for p in region if contrast(p, background) >= 1.5] or [background]
    colour = commonest(strokes)
    strongest = max(strokes, key=lambda p: contrast(p, background))
    return {"colour": colour, "background": background, "contrast": contrast(colour, background),
            "strongest": strongest, "strongest_contrast": contrast(strongest, background)}


def drawn_contrast(path, first_word, words):
    """How a line of small text reads as drawn: the line that starts with
    first_word, the pixels of its strokes (those that stand apart from the
    background) by their contrast, and the one three quarters up. Thin
    strokes are mostly partly covered pixels, which never reach the text's
    colour; the strongest pixel alone would flatter them."""
    left, top, right, bottom = first_word["box"]
    for word in words:
        if abs(word["box"][1] - top) < 4:
            right = max(right, word["box"][2])
            bottom = max(bottom, word["box"][3])
    with Image.open(path) as shot:
        region = pixels(shot.convert("RGB").crop((left - 2, top - 2, right + 2, bottom + 2)))
    background = commonest(region)
    ink = sorted(c for c in (contrast(p, background) for p in region) if c >= 1.5)
    return ink[len(ink) * 3 // 4]


def read_dock(obs, path):
    """Takes a screenshot to path; returns the background at the top of the
    dock and the words read there, each with its colours."""
    obs.screenshot(path)
    with Image.open(path) as shot:
        shot.load()
        background, words = read_words(shot, path.with_suffix(".ocr.png"))
        return {"background": background, "words": [dict(word=w, box=box, **colours_in(shot, box)) for w, box in words]}


def word_in(dock, wanted):
    # "Next" finds the "Next:" label, which comes before the Next button;
    # OCR now and then drops the colon.
    return next((w for w in dock["words"] if wanted in w["word"]), None)


def wait_for_dock(obs, path, shows, what, timeout=60):
    """Reads the dock until shows(dock) holds; returns what it read."""
    seen = {}

    def showing():
        seen["dock"] = read_dock(obs, path)
        return seen["dock"] if shows(seen["dock"]) else None

    try:
        return wait_for(showing, timeout, interval=0.5, what=what)
    except TimeoutError as error:
        raise AssertionError(f"{error}; last read {seen.get('dock')}") from None


def start_with_dock(obs, simulator, theme, auto_reload=False):
    obs.write_link(host="127.0.0.1", port=simulator.port, key=simulator.key)
    obs.start()
    obs.wait_for_log(LOADED_LINE)
    obs.stop()
    obs.show_dock(PLUGIN)
    obs.set_theme(theme, auto_reload=auto_reload)
    obs.start()


def set_clock(simulator, remaining, running=True):
    simulator.clock(remainingMs=remaining, running=running, warningAtMs=WARNING_AT, criticalAtMs=CRITICAL_AT)


def clock_in(dock, minutes):
    """The dock's clock, if it shows one of minutes: the tallest word that
    reads as a clock (the small "Ends at" time reads as one too)."""
    clocks = [w for w in dock["words"] if CLOCK_TEXT.match(w["word"].replace("—", "-"))]
    if not clocks:
        return None
    tallest = max(clocks, key=lambda w: w["box"][3] - w["box"][1])
    return tallest if CLOCK_TEXT.match(tallest["word"].replace("—", "-")).group(1) in minutes else None


def chroma(colour):
    return max(colour) - min(colour)


def test_every_phase_reads_in_the_light_theme(obs, simulator, artifacts):
    start_with_dock(obs, simulator, LIGHT)
    clock = {}
    for name, remaining, minutes in PHASES:
        set_clock(simulator, remaining)
        dock = wait_for_dock(obs, artifacts / f"{name}.png", lambda dock: clock_in(dock, minutes),
                             what=f"the dock's running clock to read {sorted(minutes)} minutes")
        seen = clock_in(dock, minutes)
        clock[name] = seen["colour"]
        assert seen["background"] == (0xD3, 0xD3, 0xD3), (name, seen)
        assert seen["contrast"] >= 3.0, (name, seen)

        # Held, the clock says "Paused" and its digits are dimmed: nearer the
        # background (or greyer, where the colour is at the bar already),
        # yet still at the clock's 3:1, and of the same hue.
        set_clock(simulator, remaining, running=False)
        held = wait_for_dock(obs, artifacts / f"{name}-paused.png",
                             lambda dock: word_in(dock, "Paused") and (clock_in(dock, minutes) or {}).get("colour")
                             not in (None, seen["colour"]),
                             what=f"the dock's {name} clock dimmed and Paused")
        paused = clock_in(held, minutes)
        assert paused["contrast"] >= 3.0, (name, paused)
        assert paused["contrast"] < seen["contrast"] - 0.1 or chroma(paused["colour"]) < chroma(seen["colour"]), \
            (name, seen, paused)
        if name != "normal":
            assert hue_distance(paused["colour"], seen["colour"]) < 6, (name, seen, paused)
        assert word_in(held, "Paused")["strongest_contrast"] >= 4.5, held
    # The normal clock takes the theme's text colour; the others keep their
    # hue, and warning stays apart from the two reds.
    assert clock["normal"] == (0x0A, 0x0A, 0x0A), clock
    assert hue_distance(clock["warning"], (0xE0, 0xA4, 0x3A)) < 4, clock
    assert hue_distance(clock["critical"], (0xDC, 0x5B, 0x52)) < 4, clock
    assert hue_distance(clock["over"], (0xFF, 0x3B, 0x30)) < 4, clock
    assert min(hue_distance(clock["warning"], clock[red]) for red in ("critical", "over")) > 20, clock

    # The grey texts take the theme's text colour too. The status line is too
    # small for a fully covered pixel, so its strongest one is what counts.
    status = word_in(dock, "Connected")
    assert status and status["strongest_contrast"] >= 4.5, status
    following = word_in(dock, "Next")
    assert following and following["strongest"] == (0x0A, 0x0A, 0x0A), following

    # The timer source in the video keeps the colours of its settings.
    scene = obs.request("GetCurrentProgramScene")["currentProgramSceneName"]
    obs.request("CreateInput", {"sceneName": scene, "inputName": "Show clock", "inputKind": "qel_timer",
                                "inputSettings": {}})
    drawn = {}

    def source_in_over_colour():
        drawn["colour"], _ = dominant_colour(obs, "Show clock")
        return drawn["colour"] is not None and max(abs(a - b) for a, b in zip(drawn["colour"], (0xFF, 0x3B, 0x30))) <= 6

    wait_for(source_in_over_colour, 10, interval=0.3, what=f"the source in its own over colour, last seen {drawn}")
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


def _as_user_theme(text, theme_id):
    """A bundled variant's file as a theme of the user's own under theme_id."""
    text = re.sub(r"(@OBSThemeMeta\s*\{[^}]*?\bid:\s*)'[^']*'", rf"\1'{theme_id}'", text, count=1)
    return re.sub(r"(@OBSThemeMeta\s*\{[^}]*?\bname:\s*)'[^']*'", r"\1'QEL switch'", text, count=1)


def _use_variant(theme_file, variant, theme_id):
    """Makes the user theme at theme_file a copy of OBS's variant file."""
    replacement = theme_file.with_suffix(".new")
    replacement.write_text(_as_user_theme((obs_themes_dir() / variant).read_text(), theme_id))
    # One rename, so OBS never reads a half-written file.
    replacement.replace(theme_file)


def _switch_theme(obs, theme_file, variant, theme_id, background, path):
    """Switches the running OBS to variant and waits until its dock area is
    painted in the variant's background. Under load OBS's reload now and
    then keeps the old look (its own widgets too); only then is the file
    changed once more."""
    for attempt in range(3):
        _use_variant(theme_file, variant, theme_id)
        try:
            return wait_for_dock(obs, path, lambda dock: dock["background"] == background,
                                 what=f"OBS to show {variant}", timeout=10)
        except AssertionError:
            if attempt == 2:
                raise
    return None


THEME_ID = "com.example.qel-switch"


def start_with_a_switchable_theme(obs, simulator, variant):
    """OBS with the dock shown, in a theme of the user's own that starts as a
    copy of variant; OBS applies it again whenever its file changes, through
    the same steps as a choice in its settings (palette, style sheet, then the
    front end's theme-changed event), so rewriting the file switches themes
    without driving the settings window."""
    obs.user_themes_dir.mkdir(parents=True, exist_ok=True)
    theme_file = obs.user_themes_dir / "QEL_Switch.ovt"
    _use_variant(theme_file, variant, THEME_ID)
    start_with_dock(obs, simulator, THEME_ID, auto_reload=True)
    return theme_file


def test_a_theme_change_while_obs_runs_recolours_the_dock(obs, simulator, artifacts):
    # A switch from the default theme to Light.
    theme_file = start_with_a_switchable_theme(obs, simulator, "Yami_Default.ovt")
    name, remaining, minutes = PHASES[0]
    set_clock(simulator, remaining)

    dark = wait_for_dock(obs, artifacts / "default.png", lambda dock: clock_in(dock, minutes) and word_in(dock, "Next"),
                         what=f"the dock's running clock to read {sorted(minutes)} minutes")
    assert clock_in(dark, minutes)["background"] == (0x1D, 0x1F, 0x26), dark
    assert clock_in(dark, minutes)["colour"] == (0xF3, 0xF4, 0xF6), dark
    assert word_in(dark, "Next")["strongest"] == GREY, dark

    _switch_theme(obs, theme_file, "Yami_Light.ovt", THEME_ID, (0xD3, 0xD3, 0xD3), artifacts / "light.png")
    assert "changed, reloading" in obs.log_text()

    # From the moment OBS shows Light, the dock follows without a restart.
    light = wait_for_dock(
        obs, artifacts / "light.png",
        lambda dock: (clock_in(dock, minutes) or {}).get("colour") == (0x0A, 0x0A, 0x0A)
        and (word_in(dock, "Next") or {}).get("strongest") == (0x0A, 0x0A, 0x0A),
        what="the dock's texts in Light's text colour", timeout=30)
    assert clock_in(light, minutes)["contrast"] >= 3.0, light
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()


# OBS's dark themes with the background behind the dock, where the dock's
# grey reaches 4.5:1 (Classic's falls short and was never used there). At
# 11 px, thin strokes never reach it.
DARK_THEMES = [
    ("Yami_Rachni.ovt", (0x31, 0x36, 0x3B)),
    ("Yami_Default.ovt", (0x1D, 0x1F, 0x26)),
    ("Yami_Grey.ovt", (0x21, 0x21, 0x21)),
    ("Yami_Acri.ovt", (0x10, 0x10, 0x10)),
]


def test_the_small_status_line_reads_on_screen_in_every_dark_theme(obs, simulator, artifacts):
    # Measured where it counts, on screen: the 11 px status line as drawn
    # clears the 4.5:1 bar for small text in each theme. (In Rachni the grey
    # of 4.7:1 measured 3.6:1 this way.)
    theme_file = start_with_a_switchable_theme(obs, simulator, DARK_THEMES[0][0])
    seen = {}
    for variant, background in DARK_THEMES:
        path = artifacts / variant.replace(".ovt", ".png")
        if variant != DARK_THEMES[0][0]:
            _switch_theme(obs, theme_file, variant, THEME_ID, background, path)
        dock = wait_for_dock(obs, path,
                             lambda dock: dock["background"] == background and word_in(dock, "Connected"),
                             what=f"the status line in {variant}")
        seen[variant] = round(drawn_contrast(path, word_in(dock, "Connected"), dock["words"]), 2)
    assert all(ratio >= 4.5 for ratio in seen.values()), seen
    obs.stop()
    assert "Number of memory leaks: 0" in obs.log_text()
