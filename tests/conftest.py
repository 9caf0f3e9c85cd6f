import os
import tempfile

import pytest

_ENV_VARS = ("ORV_IDEAL_DATABASE", "ORV_KNOT_DATA_DIR", "ORV_RESOURCE_DIR")


@pytest.fixture(autouse=True)
def _clean_orv_environment(monkeypatch):
    """The data search paths read these variables; a developer's shell must not leak in."""
    for name in _ENV_VARS:
        monkeypatch.delenv(name, raising=False)


def _process_ignores_permission_bits():
    """True when this process may ignore permission bits (root with its usual capabilities):
    the tests that need a refusal cannot see one then."""
    with tempfile.TemporaryDirectory() as d:
        probe = os.path.join(d, "probe")
        with open(probe, "w"):
            pass
        os.chmod(probe, 0o444)
        try:
            with open(probe, "w"):
                return True
        except PermissionError:
            return False


def pytest_collection_modifyitems(config, items):
    marked = [item for item in items if item.get_closest_marker("needs_permission_refusal")]
    if marked and _process_ignores_permission_bits():
        skip = pytest.mark.skip(
            reason="this process ignores permission bits (root with DAC override), so no refusal occurs")
        for item in marked:
            item.add_marker(skip)
