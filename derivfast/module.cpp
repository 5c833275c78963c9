// STUB
#include <pybind11/pybind11.h>
PYBIND11_MODULE(derivfast, m) { m.doc() = "C++ accelerated mathematical utility functions"; }
