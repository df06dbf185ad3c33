"""KestroSDK for Python.

Every function, enumeration (with its members) and class of the binding module pyKestroSDK is an
attribute of this package, so callers write ``pykestrosdk.KxOpen(camera)``.
"""

from .pyKestroSDK import *  # noqa: F401,F403
