"""Helpers shared by the benchmarks: C++ headers, and the Python module of child-process memory
measurements (`children`)."""
