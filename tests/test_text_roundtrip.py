"""Text that the module stores from files or from the caller reads back, whatever its bytes:
headers, identifiers, paths and the ideal-database header line read as os.fsdecode decodes
the stored bytes (UTF-8, with each undecodable byte as a surrogate U+DC80..U+DCFF), and
writing what was read back, to the field or in a file or content string, stores the same
bytes. Also the `path` property of the result records: the types it takes, its errors and
its signature text."""
import os

import pytest

import velmora_core as vc

LATIN1 = b"caf\xe9"  # a Latin-1 e-acute: a lone continuation byte, not UTF-8
ODD = b"\xff\xfe-\x80 mixed \xc3\xa9 utf-8"  # undecodable bytes around a valid UTF-8 e-acute
ROW = b"1 0 0 1 0 0\n"


def fsdecode(raw):
    return raw.decode("utf-8", "surrogateescape")


def fseries(header):
    return b"% " + header + b"\r\n" + ROW


def ideal(ab_id, conway):
    return (b'<AB Id="' + ab_id + b'" Conway="' + conway + b'" L="6.283185" D=" 1.000000">\n'
            b'<Coeff I="1" A=" 1.0, 0.0, 0.0" B=" 0.0, 1.0, 0.0" />\n</AB>\n')


def write(tmp_path, name, raw):
    path = tmp_path / name
    path.write_bytes(raw)
    return str(path)


def load_blocks(path):
    k = vc.fourier_knot()
    k.loadBlocks(path)
    return k


# Each way text from a file reaches a record: reader(raw bytes, tmp_path) -> (record, field).
READERS = {
    "parse_fseries_from_string": lambda raw, t: (vc.parse_fseries_from_string(fseries(raw))[0],
                                                 "header"),
    "parse_fseries_multi": lambda raw, t: (
        vc.parse_fseries_multi(write(t, "k.fseries", fseries(raw)))[0], "header"),
    "parse_ideal_txt_from_string, id": lambda raw, t: (
        vc.parse_ideal_txt_from_string(ideal(raw, b"3_1"))[0], "id"),
    "parse_ideal_txt_from_string, conway": lambda raw, t: (
        vc.parse_ideal_txt_from_string(ideal(b"3:1:1", raw))[0], "conway"),
    "parse_ideal_txt_multi, id": lambda raw, t: (
        vc.parse_ideal_txt_multi(write(t, "ideal.txt", ideal(raw, b"3_1")))[0], "id"),
    "parse_ideal_txt_multi, conway": lambda raw, t: (
        vc.parse_ideal_txt_multi(write(t, "ideal.txt", ideal(b"3:1:1", raw)))[0], "conway"),
    "parse_ideal_ab_by_id_from_string": lambda raw, t: (
        vc.parse_ideal_ab_by_id_from_string(ideal(b"3:1:1", raw), "3:1:1"), "conway"),
}


@pytest.mark.parametrize("raw", [LATIN1, ODD, "d\u00e9j\u00e0".encode()],
                         ids=["latin-1", "mixed", "utf-8"])
@pytest.mark.parametrize("reader", READERS)
def test_text_read_from_a_file_reads_back_as_fsdecode_gives_it(reader, raw, tmp_path):
    record, field = READERS[reader](raw, tmp_path)
    text = getattr(record, field)
    assert text == fsdecode(raw)
    assert os.fsencode(text) == raw


@pytest.mark.parametrize("reader", READERS)
def test_text_written_back_as_read_holds_the_same_bytes(reader, tmp_path):
    record, field = READERS[reader](ODD, tmp_path)
    setattr(record, field, getattr(record, field))
    assert os.fsencode(getattr(record, field)) == ODD


def test_lenient_readers_keep_headers_the_strict_reader_drops(tmp_path):
    raw = b"% first\n%\t" + LATIN1 + b" \t\r\n" + ROW + b"\n% second one\r\n" + ROW
    path = write(tmp_path, "k.fseries", raw)
    expected = ["caf\udce9", "second one"]
    assert [b.header for b in vc.parse_fseries_from_string(raw)] == expected
    assert [b.header for b in vc.parse_fseries_multi(path)] == expected
    blocks = load_blocks(path).blocks
    assert [b.header for b in blocks] == ["", ""]
    assert [b.a_x for b in blocks] == [[1.0], [1.0]]


def test_a_header_written_back_into_a_file_reads_the_same(tmp_path):
    (block,) = vc.parse_fseries_from_string(fseries(ODD))
    # As a file of bytes, and as a content string holding the surrogates.
    text = "% " + block.header + "\n1 0 0 1 0 0\n"
    (again,) = vc.parse_fseries_multi(write(tmp_path, "again.fseries", os.fsencode(text)))
    assert again.header == block.header
    (from_str,) = vc.parse_fseries_from_string(text)
    assert os.fsencode(from_str.header) == ODD


def test_ideal_text_written_back_finds_the_same_block():
    (ab,) = vc.parse_ideal_txt_from_string(ideal(ODD, LATIN1))
    content = fsdecode(ideal(ODD, LATIN1))
    (again,) = vc.parse_ideal_txt_from_string(content)
    assert (again.id, again.conway) == (ab.id, ab.conway)
    # The id as read looks the block up again.
    assert vc.index_of_ideal_id([ab], ab.id) == 0
    assert vc.parse_ideal_ab_by_id_from_string(content, ab.id).conway == ab.conway


@pytest.mark.parametrize("raw", [LATIN1, ODD], ids=["latin-1", "mixed"])
def test_format_ideal_ab_header_reads_as_fsdecode_gives_it(raw):
    (ab,) = vc.parse_ideal_txt_from_string(ideal(raw, LATIN1))
    line = vc.format_ideal_ab_header(ab)
    assert os.fsencode(line) == (b'AB Id="' + raw + b'" Conway="' + LATIN1
                                 + b'" L="6.283185" D="1.000000" n="1"')


# Every settable text field: (record class, field).
TEXT_FIELDS = [(vc.FourierBlock, "header"), (vc.IdealABBlock, "id"), (vc.IdealABBlock, "conway"),
               (vc.CanonicalizeResult, "reason"), (vc.CanonicalizeResult, "path"),
               (vc.HelicityResult, "path"), (vc.FilamentEnergyResult, "path")]
FIELD_IDS = [f"{cls.__name__}.{name}" for cls, name in TEXT_FIELDS]


@pytest.mark.parametrize("value, stored", [
    ("plain", b"plain"), ("d\u00e9j\u00e0", "d\u00e9j\u00e0".encode()),
    (fsdecode(ODD), ODD), (ODD, ODD), (bytearray(ODD), ODD), (b"", b""),
], ids=["ascii str", "utf-8 str", "str with surrogates", "bytes", "bytearray", "empty"])
@pytest.mark.parametrize("cls, name", TEXT_FIELDS, ids=FIELD_IDS)
def test_text_fields_store_what_os_fsencode_gives(cls, name, value, stored):
    record = cls()
    setattr(record, name, value)
    assert getattr(record, name) == fsdecode(stored)
    assert os.fsencode(getattr(record, name)) == stored


@pytest.mark.parametrize("value", ["\ud800", "a\udfff", "\udc7f", 5, None, 1.5, ["x"]],
                         ids=["high surrogate", "low surrogate", "below the escapes", "int",
                              "None", "float", "list"])
@pytest.mark.parametrize("cls, name", TEXT_FIELDS, ids=FIELD_IDS)
def test_text_fields_refuse_what_has_no_bytes(cls, name, value):
    record = cls()
    setattr(record, name, "kept")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(record, name, value)
    assert getattr(record, name) == "kept"


@pytest.mark.parametrize("cls, name", TEXT_FIELDS, ids=FIELD_IDS)
def test_text_field_signatures_are_those_of_a_plain_field(cls, name):
    prop = vars(cls)[name]
    qual = f"velmora_core._bindings.{cls.__name__}"
    assert prop.fget.__doc__.splitlines()[0] == f"(self: {qual}) -> str"
    assert prop.fset.__doc__.splitlines()[0] == f"(self: {qual}, arg0: str) -> None"
    assert prop.__doc__ == ""


def test_path_error_text_is_the_dispatchers():
    r = vc.CanonicalizeResult()
    with pytest.raises(TypeError) as caught:
        r.path = 5
    assert str(caught.value).splitlines()[:3] == [
        "(): incompatible function arguments. The following argument types are supported:",
        "    1. (self: velmora_core._bindings.CanonicalizeResult, arg0: str) -> None",
        "",
    ]


@pytest.mark.parametrize("function", [vc.parse_fseries_from_string, vc.parse_ideal_txt_from_string],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("value", ["\ud800", "% \udbff\udfff\n"], ids=["lone", "pair"])
def test_content_that_fsencode_refuses_does_not_match(function, value):
    with pytest.raises(UnicodeEncodeError):
        os.fsencode(value)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        function(value)


def test_long_content_with_surrogates_converts_in_pieces():
    # Longer than one piece of the conversion, with escapes on both sides of the boundary.
    header = fsdecode(b"\xe9" * 3 + b"x" * (1 << 20) + b"\xe9" * 3)
    (block,) = vc.parse_fseries_from_string("% " + header + "\n1 0 0 1 0 0\n")
    assert block.header == header
