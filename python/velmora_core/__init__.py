"""velmora_core: numerical toolkit for knotted vortex filaments.

Every name of the compiled extension ``velmora_core._bindings`` is available here.
"""
from . import _bindings
from ._bindings import *  # noqa: F401,F403  (the extension's whole public namespace)
from ._version import version as __version__
