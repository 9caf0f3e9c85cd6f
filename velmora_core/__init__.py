"""velmora_core: numerical toolkit for knotted vortex filaments.

Every name of the compiled extension ``velmora_core._bindings`` is available here.
"""
from importlib.metadata import PackageNotFoundError, version as _version

from . import _bindings
from ._bindings import *  # noqa: F401,F403  (the extension's whole public namespace)

try:
    __version__ = _version("velmora-core")
except PackageNotFoundError:  # running from a source tree without installed metadata
    __version__ = "0.0.0"
