"""Dictionary mass law: entries, key order, the golden-ratio law and its Python surface."""
from fractions import Fraction

import pytest

import velmora_core as vc

# (key, bridge number, genus) in ascending byte order of the key.
DICTIONARY = [
    ("Knot 10_1 (Twist)", 3, 1),
    ("Knot 11_1 (Torus)", 2, 5),
    ("Knot 12a1202", 3, 3),
    ("Knot 15a331", 3, 4),
    ("Knot 3_1 (Trefoil)", 2, 1),
    ("Knot 4_1 (Figure-Eight)", 3, 1),
    ("Knot 5_1 (Torus)", 2, 2),
    ("Knot 5_2 (Twist)", 3, 1),
    ("Knot 6_1 (Twist)", 3, 1),
    ("Knot 6_2", 3, 1),
    ("Knot 6_3", 3, 1),
    ("Knot 7_1 (Torus)", 2, 3),
    ("Knot 7_2 (Twist)", 3, 1),
    ("Knot 8_1 (Twist)", 3, 1),
    ("Knot 8_12", 3, 2),
    ("Knot 8_17", 3, 1),
    ("Knot 8_19 (T_3,4)", 3, 3),
    ("Knot 8_2", 3, 2),
    ("Knot 8_21", 3, 2),
    ("Knot 8_9", 3, 1),
    ("Knot 9_1 (Torus)", 2, 4),
    ("Knot 9_2 (Twist)", 2, 1),
    ("Link 2^2_1 (Hopf Link)", 2, 0),
    ("Link 4^2_1 (Solomon's)", 2, 1),
    ("Link 5^2_1 (Whitehead)", 3, 1),
    ("Link 6^2_1", 3, 1),
    ("Link 6^3_1", 3, 0),
    ("Link 6^3_2 (Borromean)", 3, 1),
    ("Link 6^3_3", 3, 1),
    ("Link 8^2_1", 3, 2),
    ("Unknot", 1, 0),
    ("Unlink", 1, 0),
]

# Exact rational reference of the law m = phi^(-2g) * K * b * c^2 / e, with the constants
# as written (the extended-precision evaluation differs from it by far less than one ulp
# of the double result).
_PHI = Fraction("1.6180339887498948482")
_K = Fraction("1.0056952998777338971e-54")
_C2 = Fraction(299792458) ** 2
_E = Fraction(1.602176634e-13)  # the double nearest to 1.602176634e-13, exactly


def reference_mass(b, g):
    return float(_PHI ** (-2 * g) * _K * b * _C2 / _E)


def test_all_entries_in_key_order():
    results = vc.ZooEvaluator.evaluate_all_golden_nls()
    got = [(r.identifier, r.bridge_b, r.genus_g) for r in results]
    assert got == [(k, float(b), g) for k, b, g in DICTIONARY]
    keys = [r.identifier for r in results]
    assert keys == sorted(keys, key=lambda s: s.encode())
    assert all(isinstance(r.bridge_b, float) and isinstance(r.genus_g, int) for r in results)


@pytest.mark.parametrize("key,b,g", DICTIONARY)
def test_entry_mass_matches_exact_law(key, b, g):
    m = vc.ZooEvaluator.get_entry_mass(key)
    assert m == pytest.approx(reference_mass(b, g), rel=3e-16)


@pytest.mark.parametrize(
    "key,expected",
    [
        ("Unknot", 5.641536893093837e-25),
        ("Knot 3_1 (Trefoil)", 4.30975068875073e-25),
        ("Knot 11_1 (Torus)", 9.17383713488649e-27),
    ],
)
def test_published_example_masses(key, expected):
    assert vc.ZooEvaluator.get_entry_mass(key) == pytest.approx(expected, rel=1e-14)


def test_each_genus_step_divides_by_phi_squared():
    phi2 = ((1 + 5**0.5) / 2) ** 2
    m1 = vc.ZooEvaluator.get_entry_mass("Knot 5_1 (Torus)")  # b=2, g=2
    m2 = vc.ZooEvaluator.get_entry_mass("Knot 7_1 (Torus)")  # b=2, g=3
    assert m1 / m2 == pytest.approx(phi2, rel=1e-14)
    # b enters linearly: a b=3, g=1 entry over the b=2, g=1 trefoil.
    assert vc.ZooEvaluator.get_entry_mass("Knot 4_1 (Figure-Eight)") / vc.ZooEvaluator.get_entry_mass(
        "Knot 3_1 (Trefoil)"
    ) == pytest.approx(1.5, rel=1e-15)


@pytest.mark.parametrize("key", ["unknot", "", "Unknot ", "Knot 3_1", "Knot 99_9", "UNLINK"])
def test_unknown_identifier_gives_sentinel(key):
    assert vc.ZooEvaluator.get_entry_mass(key) == -1.0


def test_results_agree_with_single_lookup():
    for r in vc.ZooEvaluator.evaluate_all_golden_nls():
        assert r.mass_mev == vc.ZooEvaluator.get_entry_mass(r.identifier)
        assert r.mass_mev > 0.0


def test_python_surface():
    with pytest.raises(TypeError):
        vc.ZooResult()
    with pytest.raises(TypeError):
        vc.ZooEvaluator()
    r = vc.ZooEvaluator.evaluate_all_golden_nls()[0]
    for attr in ("identifier", "mass_mev", "bridge_b", "genus_g"):
        with pytest.raises(AttributeError):
            setattr(r, attr, getattr(r, attr))
    assert vc.ZooEvaluator.get_entry_mass(identifier="Unknot") > 0.0
    assert (
        vc.ZooEvaluator.evaluate_all_golden_nls.__doc__.strip().endswith(
            "Run ab initio Golden NLS mass evaluation for the entire ORV Master Dictionary."
        )
    )
    assert vc.ZooEvaluator.get_entry_mass.__doc__.strip().endswith(
        "Get the mass of a specific knot by its dictionary ID."
    )
    with pytest.raises(TypeError):
        vc.ZooEvaluator.get_entry_mass(3)


# Bridge index and Seifert genus from the published knot tables (KnotInfo). The dictionary
# ships its own values; where they differ from the tables the case is an expected failure
# that states the published value (strict: it fails loudly if the two ever agree).
# "Knot 11_1 (Torus)" is the (2,11) torus knot, 11a_367 in the tables; 15a331 is beyond the
# tables' 13 crossings and is not listed.
KNOTINFO = [
    ("Knot 10_1 (Twist)", "10_1", 2, 1),
    ("Knot 11_1 (Torus)", "11a_367", 2, 5),
    ("Knot 12a1202", "12a_1202", 3, 2),
    ("Knot 3_1 (Trefoil)", "3_1", 2, 1),
    ("Knot 4_1 (Figure-Eight)", "4_1", 2, 1),
    ("Knot 5_1 (Torus)", "5_1", 2, 2),
    ("Knot 5_2 (Twist)", "5_2", 2, 1),
    ("Knot 6_1 (Twist)", "6_1", 2, 1),
    ("Knot 6_2", "6_2", 2, 2),
    ("Knot 6_3", "6_3", 2, 2),
    ("Knot 7_1 (Torus)", "7_1", 2, 3),
    ("Knot 7_2 (Twist)", "7_2", 2, 1),
    ("Knot 8_1 (Twist)", "8_1", 2, 1),
    ("Knot 8_12", "8_12", 2, 2),
    ("Knot 8_17", "8_17", 3, 3),
    ("Knot 8_19 (T_3,4)", "8_19", 3, 3),
    ("Knot 8_2", "8_2", 2, 3),
    ("Knot 8_21", "8_21", 3, 2),
    ("Knot 8_9", "8_9", 2, 3),
    ("Knot 9_1 (Torus)", "9_1", 2, 4),
    ("Knot 9_2 (Twist)", "9_2", 2, 1),
    ("Unknot", "0_1", 1, 0),
]

_SHIPPED = {k: (b, g) for k, b, g in DICTIONARY}


def _knotinfo_cases():
    for key, name, bridge, genus in KNOTINFO:
        b, g = _SHIPPED[key]
        for what, published, shipped in (("bridge", bridge, b), ("genus", genus, g)):
            marks = ()
            if published != shipped:
                marks = pytest.mark.xfail(
                    strict=True,
                    reason=f"dictionary {what} {shipped} differs from the published {published} of {name}",
                )
            yield pytest.param(key, what, published, id=f"{name}-{what}", marks=marks)


@pytest.mark.parametrize("key,what,published", list(_knotinfo_cases()))
def test_dictionary_against_published_tables(key, what, published):
    (r,) = [r for r in vc.ZooEvaluator.evaluate_all_golden_nls() if r.identifier == key]
    got = r.bridge_b if what == "bridge" else r.genus_g
    assert got == published
