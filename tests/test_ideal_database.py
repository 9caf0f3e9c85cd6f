"""The ideal-database parser, AB-block lookup and evaluation, checked against a reference
parser written here with Python's own regular-expression engine."""
import math
import random
import re

import numpy as np
import pytest

import velmora_core as vc

TWO_PI = 6.283185307179586
INT_MAX = 2**31 - 1
MAX_HARMONIC = 100000

# --- reference parser ---------------------------------------------------------------------

FLAGS = re.IGNORECASE | re.ASCII
ID_RE = re.compile(r'Id="([^"]+)"', FLAGS)
CONWAY_RE = re.compile(r'Conway="([^"]*)"', FLAGS)
L_RE = re.compile(r'L="([^"]+)"', FLAGS)
D_RE = re.compile(r'(?<=\s)D="([^"]+)"', FLAGS)  # D must begin an attribute name
N_RE = re.compile(r'n="([^"]+)"', FLAGS)
COMP_FULL_RE = re.compile(r"<Component\b([^>]*)>([\s\S]*?)</Component>", FLAGS)
COMP_I_RE = re.compile(r'I="\s*([0-9]+)"', FLAGS)
COEFF_RE = re.compile(r'<Coeff\s+I="\s*([0-9]+)"\s+A="([^"]+)"\s+B="([^"]+)"\s*/?>', FLAGS)

WS = " \t\n\v\f\r"
STREAM_MANTISSA = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))", re.ASCII)
STREAM_EXP = re.compile(r"[eE][+-]?[0-9]+", re.ASCII)


def stream_doubles(text, count):
    """`count` numbers read as a C++ text stream reads doubles, or None if one read fails."""
    pos, out = 0, []
    for _ in range(count):
        m = STREAM_MANTISSA.match(text, pos)
        if not m:
            return None
        tok, pos = m.group(1), m.end()
        if pos < len(text) and text[pos] in "eE":
            e = STREAM_EXP.match(text, pos)
            if not e:
                return None
            tok, pos = tok + e.group(0), e.end()
        v = float(tok)
        if math.isinf(v):
            return None
        out.append(v)
    return out


class Unsure(Exception):
    """The C conversion's range flag for this text is not modelled here."""


def c_stod(text):
    t = text.lstrip(WS)
    m = re.match(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?", t)
    special = re.match(r"[+-]?(?:inf|nan|0x)", t, re.IGNORECASE)
    if special:
        raise Unsure()
    if not m:
        raise ValueError("stod")
    v = float(m.group(0))
    if math.isinf(v):
        raise IndexError("stod")
    if v == 0.0 and re.search(r"[1-9]", m.group(0).split("e")[0].split("E")[0]):
        raise IndexError("stod")
    if v != 0.0 and abs(v) < 2.2250738585072014e-308:
        raise Unsure()
    return v


def c_stoi_or_none(text):
    m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    if not m:
        return None
    v = int(m.group(1))
    return v if -(2**31) <= v <= INT_MAX else None


def trim4(s):
    return s.strip(" \t\n\r")


def digits_to_int(d):
    v = int(d)
    if v > INT_MAX:
        raise IndexError("stoi")
    return v


def ref_component(open_tag, body):
    comp = {"index": 0, "A0": [0.0] * 3, "B0": [0.0] * 3}
    m = COMP_I_RE.search(open_tag)
    if m:
        comp["index"] = digits_to_int(m.group(1))
    rows = {}
    for m in COEFF_RE.finditer(body):
        j = digits_to_int(m.group(1))
        a = stream_doubles(m.group(2).replace(",", " "), 3)
        b = stream_doubles(m.group(3).replace(",", " "), 3)
        if a is None or b is None:
            continue
        if j > MAX_HARMONIC:
            raise IndexError("harmonic index")
        rows[j] = (a, b)
    if 0 in rows:
        comp["A0"], comp["B0"] = rows[0]
    M = max([j for j in rows if j > 0], default=0)
    lists = [[0.0] * M for _ in range(6)]
    for j, (a, b) in rows.items():
        if j > 0:
            for d in range(3):
                lists[2 * d][j - 1] = a[d]
                lists[2 * d + 1][j - 1] = b[d]
    comp["lists"] = lists
    return comp


def ref_block(tag, body):
    blk = {"id": "", "conway": "", "L": 0.0, "D": 0.0, "n": 1}
    if m := ID_RE.search(tag):
        blk["id"] = m.group(1)
    if m := CONWAY_RE.search(tag):
        blk["conway"] = m.group(1)
    if m := L_RE.search(tag):
        blk["L"] = c_stod(trim4(m.group(1)))
    if m := D_RE.search(tag):
        blk["D"] = c_stod(trim4(m.group(1)))
    if m := N_RE.search(tag):
        v = c_stoi_or_none(trim4(m.group(1)))
        blk["n"] = 1 if v is None else max(1, v)
    comps = [ref_component("<Component" + m.group(1) + ">", m.group(2)) for m in COMP_FULL_RE.finditer(body)]
    if not comps:
        comps = [ref_component('<Component I="1">', body)]
    blk["components"] = comps
    return blk


def ref_parse(content):
    out, pos = [], 0
    while True:
        ab = content.find("<AB", pos)
        if ab < 0:
            break
        gt = content.find(">", ab)
        if gt < 0:
            break
        close = content.find("</AB>", gt)
        if close < 0:
            break
        out.append(ref_block(content[ab : gt + 1], content[gt + 1 : close]))
        pos = close + 5
    return out


def ref_by_id(content, ab_id):
    needle = 'Id="' + ab_id + '"'
    pos = 0
    while True:
        ab = content.find("<AB", pos)
        gt = content.find(">", ab) if ab >= 0 else -1
        if gt < 0:
            return None
        if needle in content[ab : gt + 1]:
            close = content.find("</AB>", gt + 1)
            if close < 0:
                return None
            got = ref_parse(content[ab : close + 5])
            return got[0] if got else None
        pos = gt + 1


def native_component(c):
    f = c.fourier
    assert f.header == "% ideal component"
    return {"index": c.component_index, "A0": c.A0, "B0": c.B0, "lists": [f.a_x, f.b_x, f.a_y, f.b_y, f.a_z, f.b_z]}


def native_block(b):
    comps = [native_component(c) for c in b.components]
    assert [b.fourier.a_x, b.fourier.b_x, b.fourier.a_y, b.fourier.b_y, b.fourier.a_z, b.fourier.b_z] == comps[0]["lists"]
    return {"id": b.id, "conway": b.conway, "L": b.L, "D": b.D, "n": b.n, "components": comps}


def outcome(fn, *args):
    try:
        return ("ok", fn(*args))
    except (ValueError, IndexError) as e:
        return (type(e).__name__, str(e).split(" ")[0])


# --- sample texts ---------------------------------------------------------------------------

UNIT = '<Coeff I="  1" A=" 1.000000, 0.000000, 0.000000" B=" 0.000000, 1.000000, 0.000000" />'
TREFOIL_ROWS = (
    '<Coeff I="1" A=" 0.5, 0.0, 0.0" B=" 0.0, -0.5, 0.0" />\n'
    '<Coeff I="2" A=" 2.0, 0.0, 0.0" B=" 0.0, 2.0, 0.0" />\n'
    '<Coeff I="3" A=" 0.0, 0.0, 0.0" B=" 0.0, 0.0, 1.0" />\n'
    '<Coeff I="5" A=" 0.5, 0.0, 0.0" B=" 0.0, 0.5, 0.0"/>\n'
)
HOPF = (
    '<AB Id="0:1:2" Conway="0" L="12.0" D="1.0" n="2">\n'
    '<Component I="1">\n<Coeff I="0" A="-1.5, 0.0, 0.0" B=" 0.0, 0.0, 0.0" />\n'
    '<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 1.0, 0.0" />\n</Component>\n'
    '<Component I="2">\n<Coeff I="0" A=" 1.5, 0.0, 0.0" B=" 0.0, 0.0, 0.0" />\n'
    '<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 0.0, 1.0" />\n</Component>\n</AB>\n'
)
DATABASE = (
    '<DATA Title="ideal knots" Note="header not read">\n'
    f'<AB Id="0:1:1" Conway="0" L="6.283185" D=" 1.000000">\n{UNIT}\n</AB>\n'
    f'<AB Id="3:1:1" Conway="3" L="16.371637" D=" 1.000000">\n{TREFOIL_ROWS}</AB>\n'
    + HOPF
    + '<TL Id="2:2:1"><STRING>1 2 3</STRING></TL>\n'
)


# --- parsing ----------------------------------------------------------------------------------


def test_database_text_parses_like_reference():
    blocks = vc.parse_ideal_txt_from_string(DATABASE)
    assert [native_block(b) for b in blocks] == ref_parse(DATABASE)
    assert [b.id for b in blocks] == ["0:1:1", "3:1:1", "0:1:2"]
    t311 = blocks[1]
    assert (t311.conway, t311.L, t311.D, t311.n) == ("3", 16.371637, 1.0, 1)
    assert t311.components[0].component_index == 1
    assert t311.fourier.a_x == [0.5, 2.0, 0.0, 0.0, 0.5]
    hopf = blocks[2]
    assert hopf.n == 2 and [c.component_index for c in hopf.components] == [1, 2]
    assert hopf.components[0].A0 == [-1.5, 0.0, 0.0] and hopf.components[1].A0 == [1.5, 0.0, 0.0]


def test_parse_ideal_txt_multi(tmp_path):
    path = tmp_path / "ideal.txt"
    path.write_text(DATABASE)
    assert [native_block(b) for b in vc.parse_ideal_txt_multi(str(path))] == ref_parse(DATABASE)
    missing = str(tmp_path / "none.txt")
    with pytest.raises(RuntimeError) as e:
        vc.parse_ideal_txt_multi(missing)
    assert str(e.value) == "parse_ideal_txt_multi: cannot open file: " + missing


def ab(attrs, body=UNIT):
    return f"<AB {attrs}>{body}</AB>"


@pytest.mark.parametrize(
    "text, check",
    [
        ("", lambda b: b == []),
        ('<TL Id="x"><STRING>1</STRING></TL>', lambda b: b == []),
        (DATABASE.replace("</AB>\n<TL", "\n<TL"), lambda b: [x.id for x in b] == ["0:1:1", "3:1:1"]),  # truncated last
        ('<AB Id="x">', lambda b: b == []),
        ("<AB Id=\"e\"></AB>", lambda b: len(b[0].components) == 1 and b[0].components[0].component_index == 1
         and b[0].fourier.a_x == [] and b[0].components[0].A0 == [0, 0, 0]),
        (ab('Id="g"', '<Coeff I="1" A="1,0,0" B="0,1,0"/><Coeff I="3" A="0,0,1" B="0,0,0"/>'),
         lambda b: b[0].fourier.a_x == [1.0, 0.0, 0.0] and b[0].fourier.a_z == [0.0, 0.0, 1.0]),
        (ab('Id="r"', '<Coeff I="1" A="1,0,0" B="0,0,0"/><Coeff I="1" A="2,0,0" B="0,0,0"/>'),
         lambda b: b[0].fourier.a_x == [2.0]),
        (ab('Id="z"', '<Coeff I="0" A="1,2,3" B="4,5,6"/>'),
         lambda b: b[0].components[0].A0 == [1, 2, 3] and b[0].components[0].B0 == [4, 5, 6] and b[0].fourier.a_x == []),
        (ab('Id="c"', "<Component><Coeff I=\"1\" A=\"1,0,0\" B=\"0,1,0\"/></Component>"),
         lambda b: b[0].components[0].component_index == 0),
        (ab('Id="bad rows"', '<Coeff I="1" A="1,0" B="0,1,0"/><Coeff A="1,0,0" I="2" B="0,0,0"/><coeff i="2" a="1 2 3" b="4 5 6">'),
         lambda b: b[0].fourier.a_x == [0.0, 1.0] and b[0].fourier.b_z == [0.0, 6.0]),
        (ab('Id="3:1:1" Conway="3" L="16.371637" D=" 1.000000"'), lambda b: (b[0].L, b[0].D) == (16.371637, 1.0)),
        (ab('Id="d"'), lambda b: b[0].D == 0.0),  # the d ending "Id" is not the attribute D
        (ab('Id="d"\tD="2"'), lambda b: b[0].D == 2.0),
        (ab('Id="d" XD="2"'), lambda b: b[0].D == 0.0),
        (ab('Id="l" L=" 12.5 "'), lambda b: b[0].L == 12.5),
        (ab('Id="k" Conway=""'), lambda b: b[0].conway == ""),
        (ab('Id=""'), lambda b: b[0].id == ""),
    ],
)
def test_parse_cases(text, check):
    blocks = vc.parse_ideal_txt_from_string(text)
    assert check(blocks)
    assert [native_block(b) for b in blocks] == ref_parse(text)


@pytest.mark.parametrize("text, n", [("0", 1), ("-2", 1), ("x", 1), ("3abc", 3), (" 4 ", 4), ("99999999999", 1), (None, 1)])
def test_component_count_attribute(text, n):
    attrs = 'Id="n"' + ("" if text is None else f' n="{text}"')
    assert vc.parse_ideal_txt_from_string(ab(attrs))[0].n == n


@pytest.mark.parametrize(
    "attrs, exc, message",
    [
        ('Id="a" L="abc"', ValueError, "stod"),
        ('Id="a" L="  "', ValueError, "stod"),
        ('Id="a" D="x1"', ValueError, "stod"),
        ('Id="a" L="1e999"', IndexError, "stod"),
    ],
)
def test_unreadable_numbers_fail_the_parse(attrs, exc, message):
    with pytest.raises(exc, match=f"^{message}$"):
        vc.parse_ideal_txt_from_string(DATABASE + ab(attrs))


@pytest.mark.parametrize(
    "body, message",
    [
        ('<Coeff I="2147483648" A="1,0,0" B="0,1,0"/>', "^stoi$"),
        ('<Component I="99999999999"><Coeff I="1" A="1,0,0" B="0,1,0"/></Component>', "^stoi$"),
        (f'<Coeff I="{MAX_HARMONIC + 1}" A="1,0,0" B="0,1,0"/>', "harmonic index"),
        ('<Coeff I="2000000000" A="1,0,0" B="0,1,0"/>', "harmonic index"),
    ],
)
def test_huge_indices_raise_instead_of_allocating(body, message):
    with pytest.raises(IndexError, match=message):
        vc.parse_ideal_txt_from_string(ab('Id="h"', body))


def test_largest_accepted_harmonic_index():
    (b,) = vc.parse_ideal_txt_from_string(ab('Id="h"', f'<Coeff I="{MAX_HARMONIC}" A="1,0,0" B="0,1,0"/>'))
    assert len(b.fourier.a_x) == MAX_HARMONIC and b.fourier.a_x[-1] == 1.0
    # a huge index in a row whose numbers do not read is skipped like any unreadable row
    (b,) = vc.parse_ideal_txt_from_string(ab('Id="h"', '<Coeff I="2000000000" A="1,0" B="0,1,0"/>'))
    assert b.fourier.a_x == []


def test_long_unterminated_groups_do_not_exhaust_the_stack():
    big = "<Component I=\"1\">" + "x" * 3_000_000 + "<Coeff I=\"1\" A=\"1,0,0\" B=\"0,1,0\"/>"
    (b,) = vc.parse_ideal_txt_from_string(ab('Id="big"', big + "</Component>"))
    assert b.fourier.a_x == [1.0]
    (b,) = vc.parse_ideal_txt_from_string(ab('Id="' + "y" * 1_000_000 + '"', "<Component " + "z" * 1_000_000))
    assert len(b.id) == 1_000_000 and b.components[0].component_index == 1
    (b,) = vc.parse_ideal_txt_from_string(ab('Id="q"', '<Coeff I="1" A="' + "1," * 500_000))
    assert b.fourier.a_x == []


# --- lookup ---------------------------------------------------------------------------------


def test_parse_by_id():
    b = vc.parse_ideal_ab_by_id_from_string(DATABASE, "0:1:2")
    assert native_block(b) == ref_by_id(DATABASE, "0:1:2")
    assert vc.parse_ideal_ab_by_id_from_string(content=DATABASE, ab_id="3:1:1").L == 16.371637


@pytest.mark.parametrize(
    "content, ab_id",
    [
        (DATABASE, "3:1"),  # only a prefix of 3:1:1
        (DATABASE, "3:1:1 "),
        (DATABASE, "2:2:1"),  # a TL block
        ("", "x"),
        ('<AB Id="x"', "x"),
        ('<AB Id="x">' + UNIT, "x"),
    ],
)
def test_parse_by_id_not_found(content, ab_id):
    with pytest.raises(RuntimeError) as e:
        vc.parse_ideal_ab_by_id_from_string(content, ab_id)
    assert str(e.value) == "parse_ideal_ab_by_id_from_string: AB Id not found: " + ab_id


def test_parse_by_id_needle_is_case_sensitive():
    with pytest.raises(RuntimeError):
        vc.parse_ideal_ab_by_id_from_string(DATABASE.replace('Id="0:1:1"', 'ID="0:1:1"'), "0:1:1")
    # the general parser matches attribute names without regard to case
    assert vc.parse_ideal_txt_from_string(DATABASE.replace('Id="0:1:1"', 'ID="0:1:1"'))[0].id == "0:1:1"


def test_index_of_ideal_id():
    blocks = vc.parse_ideal_txt_from_string(DATABASE)
    assert vc.index_of_ideal_id(blocks, "3:1:1") == 1
    assert vc.index_of_ideal_id(blocks=blocks, id="0:1:2") == 2
    assert vc.index_of_ideal_id(blocks, "x") == -1
    assert vc.index_of_ideal_id([], "3:1:1") == -1
    upper = vc.parse_ideal_txt_from_string(ab('Id="AB"'))
    assert vc.index_of_ideal_id(upper, "ab") == -1


# --- evaluation and header ------------------------------------------------------------------


def test_evaluate_ideal_component_adds_offset():
    hopf = vc.parse_ideal_txt_from_string(HOPF)[0]
    s = np.linspace(0, TWO_PI, 9)
    c0, c1 = vc.evaluate_ideal_ab_components(hopf, s)
    np.testing.assert_allclose(c0, np.stack([np.cos(s) - 1.5, np.sin(s), 0 * s], axis=1), atol=1e-15)
    np.testing.assert_allclose(c1, np.stack([np.cos(s) + 1.5, 0 * s, np.sin(s)], axis=1), atol=1e-15)
    single = vc.evaluate_ideal_component(hopf.components[0], s)
    assert isinstance(single, np.ndarray) and single.shape == (9, 3)
    np.testing.assert_array_equal(single, c0)
    assert vc.evaluate_ideal_component(hopf.components[0], np.zeros(0)).shape == (0, 3)
    # rings 3 apart are unlinked; moved to 1 apart they form a Hopf link
    assert closed_linking(c0, c1) == 0
    hopf = vc.parse_ideal_txt_from_string(HOPF.replace("1.5", "0.5"))[0]
    assert abs(closed_linking(*vc.evaluate_ideal_ab_components(hopf, s))) == 1


def closed_linking(a, b):
    return vc.compute_linking_number(np.vstack([a, a[:1]]).tolist(), np.vstack([b, b[:1]]).tolist())


def test_evaluate_ideal_offset_uses_a0_plus_b0():
    c = vc.IdealABComponent()
    c.A0, c.B0 = [1.0, 2.0, 3.0], [0.5, -1.0, 4.0]
    c.fourier.a_x, c.fourier.b_y = [2.0], [2.0]
    got = vc.evaluate_ideal_component(c, [0.0, math.pi])
    np.testing.assert_allclose(got, [[3.5, 1.0, 7.0], [-0.5, 1.0, 7.0]], atol=1e-15)


def test_evaluate_ideal_trefoil_is_a_trefoil():
    b = vc.parse_ideal_ab_by_id_from_string(DATABASE, "3:1:1")
    s = np.arange(400) * (TWO_PI / 400)
    (pts,) = vc.evaluate_ideal_ab_components(b, s)
    ref = np.stack([(2 + np.cos(3 * s)) * np.cos(2 * s), (2 + np.cos(3 * s)) * np.sin(2 * s), np.sin(3 * s)], axis=1)
    np.testing.assert_allclose(pts, ref, atol=1e-13)
    assert vc.estimate_crossing_number(pts.tolist()) == 3


@pytest.mark.parametrize("s", [np.zeros((2, 2)), 0.5])
def test_evaluate_ideal_requires_1d(s):
    hopf = vc.parse_ideal_txt_from_string(HOPF)[0]
    with pytest.raises(ValueError, match="^s must be 1D$"):
        vc.evaluate_ideal_component(hopf.components[0], s)
    with pytest.raises(ValueError, match="^s must be 1D$"):
        vc.evaluate_ideal_ab_components(hopf, s)
    assert vc.evaluate_ideal_ab_components(vc.IdealABBlock(), [0.0]) == []


@pytest.mark.parametrize(
    "fields, expected",
    [
        (dict(id="3:1:1", conway="3", L=16.371637, D=1.0, n=1), 'AB Id="3:1:1" Conway="3" L="16.371637" D="1.000000" n="1"'),
        (dict(id="", conway="", L=0.0, D=0.0, n=1), 'AB Id="" Conway="" L="0.000000" D="0.000000" n="1"'),
        (dict(id='q"x', conway="2 2", L=-1.23456789, D=1e6, n=7), 'AB Id="q"x" Conway="2 2" L="-1.234568" D="1000000.000000" n="7"'),
    ],
)
def test_format_ideal_ab_header(fields, expected):
    b = vc.IdealABBlock()
    for k, v in fields.items():
        setattr(b, k, v)
    assert vc.format_ideal_ab_header(b) == expected
    assert vc.format_ideal_ab_header(ab=b) == expected


def test_header_round_trip():
    for b in vc.parse_ideal_txt_from_string(DATABASE):
        line = vc.format_ideal_ab_header(b)
        (again,) = vc.parse_ideal_txt_from_string("<" + line + ">" + UNIT + "</AB>")
        assert (again.id, again.conway, again.n) == (b.id, b.conway, b.n)
        assert again.L == pytest.approx(b.L, abs=5e-7) and again.D == pytest.approx(b.D, abs=5e-7)


# --- embedded database ------------------------------------------------------------------------


def embedded_has(name):
    return name in vc.get_embedded_ideal_files()


def test_embedded_database_lookup():
    if embedded_has("ideal.txt"):
        blocks = vc.parse_embedded_ideal_txt()
        assert blocks and vc.index_of_ideal_id(blocks, "3:1:1") >= 0
        b = vc.parse_embedded_ideal_ab_by_id("3:1:1")
        assert b.id == "3:1:1" and len(b.fourier.a_x) >= 1
        (pts,) = vc.evaluate_ideal_ab_components(b, np.arange(512) * TWO_PI / 512)
        assert np.all(np.isfinite(pts))
        assert vc.estimate_crossing_number(pts.tolist()) >= 3
        if embedded_has("ideal_database.txt"):
            assert vc.parse_embedded_ideal_ab_by_id("3:1:1", "ideal_database.txt").fourier.a_x == b.fourier.a_x
    else:
        for call in (vc.parse_embedded_ideal_txt, lambda: vc.parse_embedded_ideal_ab_by_id("3:1:1")):
            with pytest.raises(RuntimeError, match="^Embedded ideal text not found: ideal.txt$"):
                call()
    with pytest.raises(RuntimeError, match="^Embedded ideal text not found: no_such.txt$"):
        vc.parse_embedded_ideal_txt("no_such.txt")
    with pytest.raises(RuntimeError, match="^Embedded ideal text not found: no_such.txt$"):
        vc.parse_embedded_ideal_ab_by_id(ab_id="3:1:1", name="no_such.txt")


@pytest.mark.skipif(not embedded_has("ideal.txt"), reason="this build embeds no ideal database")
def test_every_embedded_ab_block_parses_and_evaluates():
    text = vc.load_embedded_ideal_text("ideal.txt")
    blocks = vc.parse_ideal_txt_from_string(text)
    assert len(blocks) == text.count("</AB>")
    s = np.arange(400) * TWO_PI / 400
    for b in blocks:
        assert b.id and b.L > 0 and b.D > 0
        comps = vc.evaluate_ideal_ab_components(b, s)
        assert len(comps) == b.n
        for pts in comps:
            assert np.all(np.isfinite(pts)) and np.ptp(pts, axis=0).max() > 0


@pytest.mark.slow
@pytest.mark.skipif(not embedded_has("ideal.txt"), reason="this build embeds no ideal database")
def test_embedded_knots_show_at_least_their_crossings():
    s = np.arange(400) * TWO_PI / 400
    for b in vc.parse_embedded_ideal_txt():
        crossings = int(b.id.split(":")[0])
        if b.n == 1 and crossings > 0:  # a knot: no projection shows fewer crossings
            (pts,) = vc.evaluate_ideal_ab_components(b, s)
            assert vc.estimate_crossing_number(pts.tolist()) >= crossings, b.id


# --- randomized malformed input -------------------------------------------------------------

ALPHABET = '<>/"=, .-+eE0123456789 \n\t\rIABDLnC%x'
FSERIES = (
    "% knot 3_1\n% columns: a_x b_x a_y b_y a_z b_z\n"
    "0.5 0 0 -0.5 0 0\n2 0 0 2 0 0\n0 0 0 0 0 1\n0 0 0 0 0 0\n0.5 0 0 0.5 0 0\n"
    "\n% second block\n1.0e0 0 0 1 0 0\r\n"
)


def mutate(text, rng):
    t = text
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(7)
        i = rng.randrange(len(t) + 1)
        j = min(len(t), i + rng.randint(1, 40))
        if op == 0:
            t = t[:i] + t[j:]
        elif op == 1:
            t = t[:i] + "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 8))) + t[i:]
        elif op == 2:
            t = t[:i] + t[i:j] * rng.randint(2, 3) + t[j:]
        elif op == 3:
            t = t[:i]
        elif op == 4:
            t = t[:i] + rng.choice(["9" * 12, "2147483648", "1e999", "-", '"', "</Component>", "<AB", "%"]) + t[i:]
        elif op == 5 and t:
            k = rng.randrange(len(t))
            t = t[:k] + rng.choice(ALPHABET) + t[k + 1 :]
        else:
            t = t[j:] + t[:i]
    return t


def ref_fseries(text, strict):
    blocks, cur = [], {"header": "", "rows": []}

    def flush():
        nonlocal cur
        if cur["rows"]:
            blocks.append(cur)
            cur = {"header": "", "rows": []}

    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if not strict:
            line = line.rstrip(" \t\r\n")
        if line == "" or line[0] == "%":
            flush()
            if not strict and line:
                cur["header"] = line[1:].lstrip(" \t")
            continue
        if strict:
            seven = stream_doubles(line, 7)
            six = stream_doubles(line, 6)
            row = six if six is not None and seven is None else None
        else:
            row = stream_doubles(line, 6)
        if row is not None:
            cur["rows"].append(row)
    flush()
    return [(b["header"], b["rows"]) for b in blocks]


def native_fseries(blocks):
    return [(b.header, [list(r) for r in zip(b.a_x, b.b_x, b.a_y, b.b_y, b.a_z, b.b_z)]) for b in blocks]


@pytest.mark.parametrize("seed", range(4))
def test_fuzz_fseries_readers(seed, tmp_path):
    rng = random.Random(seed)
    path = tmp_path / "knot.fuzz.fseries"
    for _ in range(150):
        text = mutate(FSERIES, rng)
        assert native_fseries(vc.parse_fseries_from_string(text)) == ref_fseries(text, strict=False)
        path.write_bytes(text.encode())
        assert native_fseries(vc.parse_fseries_multi(str(path))) == ref_fseries(text, strict=False)
        k = vc.fourier_knot()
        k.loadBlocks(str(path))
        assert native_fseries(k.blocks) == ref_fseries(text, strict=True)


@pytest.mark.parametrize("seed", range(4))
def test_fuzz_ideal_parser(seed):
    rng = random.Random(1000 + seed)
    for _ in range(150):
        text = mutate(DATABASE, rng)
        try:
            expected = outcome(ref_parse, text)
        except Unsure:
            continue
        got = outcome(lambda t: [native_block(b) for b in vc.parse_ideal_txt_from_string(t)], text)
        assert got == expected, text
        for ab_id in ("0:1:1", "3:1:1", "0:1:2"):
            try:
                ref = outcome(ref_by_id, text, ab_id)
            except Unsure:
                continue
            try:
                got = outcome(lambda: native_block(vc.parse_ideal_ab_by_id_from_string(text, ab_id)))  # noqa: B023 (called at once)
            except RuntimeError as e:
                assert str(e) == "parse_ideal_ab_by_id_from_string: AB Id not found: " + ab_id
                got = ("ok", None)
            assert got == ref, (text, ab_id)


def test_fseries_file_readers_across_read_chunks(tmp_path):
    # The file readers take a file in pieces: rows, headers and long lines that straddle the
    # piece boundaries must come out exactly as from one whole text.
    rng = random.Random(2026)
    lines = []
    for k in range(8000):
        r = rng.random()
        if r < 0.03:
            lines.append(rng.choice(["", "   ", "\r", f"% header {k}", "  % not a header"]))
        elif r < 0.05:
            lines.append(" ".join(str(rng.randint(-9, 9)) for _ in range(rng.choice([5, 7]))))
        else:
            row = " ".join(f"{rng.uniform(-5, 5):.{rng.randint(1, 17)}e}" for _ in range(6))
            lines.append(row + rng.choice(["", "\r", " \t", " trailing words"]))
    lines.insert(4000, "% " + "h" * 200_000)           # a header several pieces long
    lines.insert(6000, " " * 150_000 + "1 2 3 4 5 6")  # a row after long padding
    text = "\n".join(lines)                            # and no final line feed
    assert len(text) > 1_000_000
    path = tmp_path / "knot.long.fseries"
    path.write_bytes(text.encode())
    lenient = ref_fseries(text, strict=False)
    assert len(lenient) > 100
    assert native_fseries(vc.parse_fseries_multi(str(path))) == lenient
    assert native_fseries(vc.parse_fseries_from_string(text)) == lenient
    k = vc.fourier_knot()
    k.loadBlocks(str(path))
    assert native_fseries(k.blocks) == ref_fseries(text, strict=True)
