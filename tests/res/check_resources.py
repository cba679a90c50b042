#!/usr/bin/env python3
"""Checks the main page, its pictures and the application icon.

The page contract (ids, names, sizes, initial values) is what the dialog's
event map and data exchange rely on; the pictures must exist at the sizes the
page gives them; the icon must hold the six images the window and the tray
pick from; the committed pictures must be what make_images.py draws.

Picture headers are read here with the standard library only. Two parts need
tools that may be missing and are skipped without them: the redraw check
(Pillow) and the page script check (chromium).
"""

import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(ROOT, "res")
IMG = os.path.join(RES, "img")
PAGE = os.path.join(RES, "page104.htm")
IDS = os.path.join(RES, "ids.h")

BUTTON_NAMES = ("speedup", "stop", "start", "minim", "close")
LOOKS = ("normal", "over", "down")


def dialog_element_ids():
    """The page's element ids as the dialog and its tests name them: the page namespace of res/ids.h."""
    with open(IDS, encoding="utf-8") as f:
        block = re.search(r"namespace page \{(.*?)\}", f.read(), re.S)
    return re.findall(r'constexpr char \w+\[\] = "([^"]+)";', block.group(1)) if block else []


class Element:
    def __init__(self, tag, attrs, index):
        self.tag = tag
        self.attrs = attrs
        self.index = index


class PageParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.title = ""
        self.scripts = []
        self._in = None

    def handle_starttag(self, tag, attrs):
        self.elements.append(Element(tag, {k: (v if v is not None else "") for k, v in attrs},
                                     len(self.elements)))
        if tag in ("title", "script"):
            self._in = tag
            if tag == "script":
                self.scripts.append("")

    def handle_endtag(self, tag):
        if tag == self._in:
            self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "script":
            self.scripts[-1] += data


def parse_page():
    with open(PAGE, "rb") as f:
        raw = f.read()
    text = raw.decode("cp1252")  # raises on bytes outside windows-1252
    p = PageParser()
    p.feed(text)
    p.close()
    return raw, p


def gif_size(path):
    with open(path, "rb") as f:
        head = f.read(10)
    if head[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError(f"{path}: not a GIF")
    return struct.unpack("<HH", head[6:10])


def jpeg_size(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise ValueError(f"{path}: not a JPEG")
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise ValueError(f"{path}: bad marker at {i}")
        marker = data[i + 1]
        if marker == 0xFF:  # fill byte
            i += 1
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise ValueError(f"{path}: no frame header")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG")
    return struct.unpack(">II", head[16:24])


def picture_size(path):
    if path.endswith(".gif"):
        return gif_size(path)
    if path.endswith(".jpg"):
        return jpeg_size(path)
    raise ValueError(f"{path}: unexpected picture type")


def img_path(url):
    assert url.startswith("file:img/"), url
    return os.path.join(IMG, url[len("file:img/"):])


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.raw, cls.page = parse_page()
        cls.by_id = {}
        for e in cls.page.elements:
            if "id" in e.attrs:
                cls.by_id.setdefault(e.attrs["id"], []).append(e)

    def element(self, id_):
        found = self.by_id.get(id_, [])
        self.assertEqual(len(found), 1, f"exactly one element with id {id_}")
        return found[0]

    def assertAttrs(self, id_, tag, expected):
        e = self.element(id_)
        self.assertEqual(e.tag, tag, id_)
        for k, v in expected.items():
            self.assertIn(k, e.attrs, f"{id_} lacks {k}")
            self.assertEqual(e.attrs[k].lower(), v.lower(), f"{id_}.{k}")

    def test_head(self):
        self.assertEqual(self.page.title.strip(), "Ravelink Accelerator Patch")
        metas = [e.attrs for e in self.page.elements if e.tag == "meta"]
        self.assertIn("text/html; charset=windows-1252",
                      [m.get("content", "").lower() for m in metas])

    def test_body(self):
        bodies = [e for e in self.page.elements if e.tag == "body"]
        self.assertEqual(len(bodies), 1)
        a = bodies[0].attrs
        for k in ("topmargin", "bottommargin", "leftmargin", "rightmargin", "marginheight", "marginwidth"):
            self.assertEqual(a.get(k), "0", k)
        self.assertEqual(a.get("bgcolor", "").lower(), "#ffffff")
        self.assertRegex(a.get("ondragstart", ""), r"^\s*return\s+false\s*;?\s*$")

    def test_tables(self):
        cases = [
            ("table1", {"width": "300", "height": "250", "background": "file:img/background.jpg"}),
            ("table2", {"width": "156"}),
            ("table3", {"width": "100%", "height": "100%"}),
        ]
        for id_, extra in cases:
            with self.subTest(id_):
                self.assertAttrs(id_, "table", {"cellspacing": "0", "cellpadding": "0", "border": "0", **extra})

    def test_elements(self):
        # id, tag, attributes, as the dialog and the page script expect them.
        button = {"width": "148", "height": "38", "border": "0"}
        cases = [
            ("ButtonSpeedUp", "img", {**button, "name": "speedup", "src": "file:img/speedup_down.gif",
                                      "alt": "Start Acceleration Thread"}),
            ("ButtonStopTransfer", "img", {**button, "name": "stop", "src": "file:img/stop_normal.gif",
                                           "alt": "Stop Acceleration Thread"}),
            ("ButtonStartApp", "img", {**button, "name": "start", "src": "file:img/start_normal.gif",
                                       "alt": "Start Ravelink Application"}),
            ("ButtonMinimizeToTray", "img", {**button, "name": "minim", "src": "file:img/minim_normal.gif",
                                             "alt": "Minimize to Tray"}),
            ("ButtonClose", "img", {**button, "name": "close", "src": "file:img/close_normal.gif",
                                    "alt": "Close Program"}),
            ("IDC_EDIT2", "input", {"type": "text", "name": "T1", "size": "1", "value": "er"}),
            ("ID_DNLDOPTIONS_AUTORESUME", "input", {"type": "checkbox", "name": "C1", "value": "ON"}),
            ("ID_AUTORUN_APP", "input", {"type": "checkbox", "name": "C2", "value": "ON"}),
            ("ID_RUNATSTART", "input", {"type": "checkbox", "name": "C3", "value": "ON"}),
        ]
        for id_, tag, attrs in cases:
            with self.subTest(id_):
                self.assertAttrs(id_, tag, attrs)
                self.assertNotIn("checked", self.element(id_).attrs)
        # Every element the dialog names is one of these, and each of these is one the dialog names.
        self.assertEqual(sorted(dialog_element_ids()), sorted(c[0] for c in cases))

    def test_buttons_in_order_each_with_its_own_mouse_events(self):
        ids = ["ButtonSpeedUp", "ButtonStopTransfer", "ButtonStartApp", "ButtonMinimizeToTray", "ButtonClose"]
        elements = [self.element(i) for i in ids]
        self.assertEqual([e.index for e in elements], sorted(e.index for e in elements))
        for e in elements:
            name = e.attrs["name"]
            for event, fn in (("onmousedown", "pressed"), ("onmouseup", "lightup"),
                              ("onmouseover", "lightup"), ("onmouseout", "turnoff")):
                with self.subTest(e.attrs["id"], event=event):
                    self.assertRegex(e.attrs.get(event, ""), rf"^\s*{fn}\(\s*['\"]{name}['\"]\s*\)\s*;?\s*$")

    def test_maker_link_opens_a_new_window(self):
        links = [e for e in self.page.elements if e.tag == "a"]
        self.assertEqual(len(links), 1)
        self.assertEqual(links[0].attrs.get("target"), "_blank")
        self.assertRegex(links[0].attrs.get("href", ""), r"^https?://")

    def test_every_picture_exists_at_its_size(self):
        refs = {}
        for e in self.page.elements:
            for k in ("src", "background"):
                url = e.attrs.get(k, "")
                if url.startswith("file:"):
                    refs.setdefault(url, set()).add((e.attrs.get("width"), e.attrs.get("height")))
        # The script's preload and look changes use every name and look.
        for n in BUTTON_NAMES:
            for look in LOOKS:
                refs.setdefault(f"file:img/{n}_{look}.gif", set()).add(("148", "38"))
        refs["file:img/background.jpg"] = {("300", "250")}
        for url, sizes in sorted(refs.items()):
            with self.subTest(url):
                path = img_path(url)
                self.assertTrue(os.path.isfile(path), path)
                w, h = picture_size(path)
                if os.path.basename(path) != "spacer.gif":  # the page scales the spacer
                    self.assertEqual(sizes, {(str(w), str(h))})


class IconTest(unittest.TestCase):
    def test_six_images(self):
        with open(os.path.join(RES, "icon128.ico"), "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        found = set()
        spans = []
        for i in range(count):
            w, h, colours, _, planes, bits, size, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            with self.subTest(entry=i):
                self.assertEqual(w, h)
                self.assertLessEqual(offset + size, len(data))
                hdr = struct.unpack("<IiiHH", data[offset:offset + 16])
                self.assertEqual(hdr, (40, w, 2 * h, 1, bits), "DIB header: size, width, 2*height, planes, bits")
                palette = 1024 if bits == 8 else 0
                xor = ((w * bits + 31) // 32) * 4 * h
                mask = ((w + 31) // 32) * 4 * h
                self.assertEqual(size, 40 + palette + xor + mask)
                found.add((w, bits))
                spans.append((offset, offset + size))
        self.assertEqual(found, {(s, b) for s in (48, 32, 16) for b in (8, 32)})
        spans.sort()
        for (_, end), (start, _) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start, "images overlap")

    def test_png_for_the_browser(self):
        self.assertEqual(png_size(os.path.join(RES, "icon128.png")), (48, 48))


def python_with_pil():
    for exe in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if exe and os.path.exists(exe) and subprocess.run(
                [exe, "-c", "import PIL"], capture_output=True).returncode == 0:
            return exe
    return None


class RedrawTest(unittest.TestCase):
    def test_make_images_reproduces_the_committed_files(self):
        exe = python_with_pil()
        if not exe:
            self.skipTest("Pillow is not installed")
        with tempfile.TemporaryDirectory() as tmp:
            out_img = os.path.join(tmp, "img")
            subprocess.run([exe, os.path.join(IMG, "make_images.py"), "--out-img", out_img, "--out-res", tmp],
                           check=True)
            made = [(os.path.join(out_img, n), os.path.join(IMG, n)) for n in sorted(os.listdir(out_img))]
            made += [(os.path.join(tmp, n), os.path.join(RES, n)) for n in ("icon128.ico", "icon128.png")]
            self.assertEqual(len(made), 15 + 3 + 2)  # button looks; background, spacer, labels; icons
            for new, committed in made:
                with self.subTest(os.path.basename(committed)):
                    with open(new, "rb") as a, open(committed, "rb") as b:
                        self.assertTrue(a.read() == b.read(), f"{committed} differs from a fresh drawing")


# Drives the page's own script with synthetic events and reports what it saw.
PROBE = r"""
<pre id="probe-out"></pre><script>
window.addEventListener("load", function () {
  var steps = %s, out = [];
  function fire(id, type) {
    var ev = new MouseEvent(type, {bubbles: true, cancelable: true});
    document.getElementById(id).dispatchEvent(ev);
    return ev.defaultPrevented;
  }
  for (var i = 0; i < steps.length; i++) {
    var blocked = steps[i][1] ? fire(steps[i][1], steps[i][0]) : null;
    var looks = [];
    for (var n = 0; n < document.images.length; n++) {
      var m = /img\/(\w+?)_(\w+)\.gif$/.exec(document.images[n].src);
      if (m) looks.push(m[1] + ":" + m[2]);
    }
    out.push({blocked: blocked, looks: looks.join(" ")});
  }
  document.getElementById("probe-out").textContent = JSON.stringify(out);
});
</script></body>"""


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class PageScriptTest(unittest.TestCase):
    # (event, element id or None, looks afterwards, whether the default action is cancelled)
    STEPS = [
        (None, None, "speedup:down stop:normal start:normal minim:normal close:normal", None),
        ("mouseover", "ButtonSpeedUp", "speedup:down stop:normal start:normal minim:normal close:normal", False),
        ("mouseover", "ButtonStopTransfer", "speedup:down stop:over start:normal minim:normal close:normal", False),
        ("mousedown", "ButtonStopTransfer", "speedup:normal stop:down start:normal minim:normal close:normal", False),
        ("mouseup", "ButtonStopTransfer", "speedup:normal stop:down start:normal minim:normal close:normal", False),
        ("mouseout", "ButtonStopTransfer", "speedup:normal stop:down start:normal minim:normal close:normal", False),
        ("mouseover", "ButtonSpeedUp", "speedup:over stop:down start:normal minim:normal close:normal", False),
        ("mouseout", "ButtonSpeedUp", "speedup:normal stop:down start:normal minim:normal close:normal", False),
        ("mousedown", "ButtonSpeedUp", "speedup:down stop:normal start:normal minim:normal close:normal", False),
        ("mouseout", "ButtonSpeedUp", "speedup:down stop:normal start:normal minim:normal close:normal", False),
        ("mouseover", "ButtonStartApp", "speedup:down stop:normal start:over minim:normal close:normal", False),
        ("mousedown", "ButtonStartApp", "speedup:down stop:normal start:down minim:normal close:normal", False),
        ("mouseup", "ButtonStartApp", "speedup:down stop:normal start:over minim:normal close:normal", False),
        ("mouseout", "ButtonStartApp", "speedup:down stop:normal start:normal minim:normal close:normal", False),
        ("mouseover", "ButtonClose", "speedup:down stop:normal start:normal minim:normal close:over", False),
        # Selection and the context menu: the interval box only. Dragging: nowhere.
        ("contextmenu", "IDC_EDIT2", None, False),
        ("selectstart", "IDC_EDIT2", None, False),
        ("contextmenu", "ButtonStartApp", None, True),
        ("selectstart", "ButtonStartApp", None, True),
        ("contextmenu", "ID_AUTORUN_APP", None, True),
        ("contextmenu", "table3", None, True),
        ("selectstart", "table1", None, True),
        ("dragstart", "ButtonSpeedUp", None, True),
        ("dragstart", "IDC_EDIT2", None, True),
    ]

    def test_looks_and_filters(self):
        browser = chromium()
        if not browser:
            self.skipTest("chromium is not installed")
        with open(PAGE, encoding="cp1252") as f:
            page = f.read()
        steps = [[s[0], s[1]] for s in self.STEPS]
        self.assertIn("</body>", page)
        with tempfile.TemporaryDirectory() as tmp:
            os.symlink(IMG, os.path.join(tmp, "img"))
            probe = os.path.join(tmp, "page.htm")
            with open(probe, "w", encoding="cp1252") as f:
                f.write(page.replace("</body>", PROBE % json.dumps(steps)))
            run = subprocess.run(
                [browser, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + os.path.join(tmp, "p"),
                 "--virtual-time-budget=5000", "--dump-dom", "file://" + probe],
                capture_output=True, text=True, timeout=120)
        m = re.search(r'<pre id="probe-out">(.*?)</pre>', run.stdout, re.S)
        self.assertIsNotNone(m, run.stderr[-2000:])
        got = json.loads(html.unescape(m.group(1)))
        self.assertEqual(len(got), len(self.STEPS))
        for (event, id_, looks, blocked), seen in zip(self.STEPS, got):
            with self.subTest(event=event, element=id_):
                if looks is not None:
                    self.assertEqual(seen["looks"], looks)
                self.assertEqual(seen["blocked"], blocked)


if __name__ == "__main__":
    unittest.main(verbosity=2)
