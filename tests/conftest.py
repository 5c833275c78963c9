"""Shared test material lives in support.py, importable by name through pytest's
`pythonpath`; nothing here but what older imports still expect."""

# test_derivfast.py still takes the comparison from here rather than from support.
from support import assert_bitwise_equal  # noqa: F401
