// The functions of the Python extension that go through catfield-tools' own code.
// SPDX-License-Identifier: MIT
#pragma once

#include <pybind11/pybind11.h>

void addToolBindings(pybind11::module_& module);
