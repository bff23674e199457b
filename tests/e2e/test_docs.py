# SPDX-License-Identifier: GPL-2.0-or-later
"""`make docs` as a smoke test: every picture the README shows is made by
docs_shots.py from a real OBS, and nothing in docs/ is a picture that
nothing makes any more (it would drift from the product unseen)."""

import subprocess
import sys
from pathlib import Path

from PIL import Image

import docs_shots
import obsharness

# Every picture starts an OBS twice (the dock shows only from a saved window
# state) and reads the screen by OCR; on a busy machine that takes minutes.
DOCS_TIMEOUT = 40 * 60


def test_every_picture_the_readme_shows_has_a_maker_and_every_maker_a_place():
    shown = docs_shots.readme_pictures()
    assert shown, "the README shows no pictures: has its image syntax changed?"
    assert [p for p in shown if p not in docs_shots.SHOTS] == []
    in_docs = sorted(str(p.relative_to(obsharness.REPO)) for p in (obsharness.REPO / "docs").glob("*.png"))
    assert [p for p in in_docs if p not in docs_shots.SHOTS] == [], "a picture in docs/ that make docs does not make"
    assert [p for p in docs_shots.SHOTS if p not in shown] == [], "make docs makes a picture the README does not show"


def test_readme_pictures_are_read_from_its_image_links(tmp_path):
    readme = tmp_path / "README.md"
    readme.write_text("![The dock](docs/dock.png)\n`docs/named-in-code.png` is not shown\n"
                      "![Twice](docs/dock.png) and ![a title](docs/b.png \"title\")\n", encoding="utf-8")
    assert docs_shots.readme_pictures(readme) == ["docs/b.png", "docs/dock.png"]


def test_make_docs_makes_every_picture_the_readme_shows(artifacts):
    out = artifacts / "made"
    script = Path(docs_shots.__file__)
    run = subprocess.Popen([sys.executable, str(script), "--build", str(obsharness.build_dir()), "--out", str(out),
                            "--scratch", str(artifacts / "scratch")], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = run.communicate(timeout=DOCS_TIMEOUT)
    except subprocess.TimeoutExpired:
        # SIGTERM lets it stop its OBS; only then is it killed.
        run.terminate()
        try:
            output, _ = run.communicate(timeout=obsharness.OBS_STOP_TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            run.kill()
            output, _ = run.communicate()
        (artifacts / "docs-output.txt").write_text(output)
        raise AssertionError(f"make docs did not finish within {DOCS_TIMEOUT} s:\n{output[-6000:]}") from None
    (artifacts / "docs-output.txt").write_text(output)
    assert run.returncode == 0, output[-8000:]
    for path in docs_shots.readme_pictures():
        with Image.open(out / path) as picture:
            assert picture.format == "PNG"
            assert picture.width >= 640 and picture.height >= 360, (path, picture.size)
            low, high = picture.convert("L").getextrema()
            assert high - low > 64, f"{path} has no contrast: {low}..{high}"
