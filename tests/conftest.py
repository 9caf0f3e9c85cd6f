import pytest

_ENV_VARS = ("ORV_IDEAL_DATABASE", "ORV_KNOT_DATA_DIR", "ORV_RESOURCE_DIR")


@pytest.fixture(autouse=True)
def _clean_orv_environment(monkeypatch):
    """The data search paths read these variables; a developer's shell must not leak in."""
    for name in _ENV_VARS:
        monkeypatch.delenv(name, raising=False)
