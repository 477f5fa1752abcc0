// catfield as a library: the inputs, a run, its results and the error type.
// SPDX-License-Identifier: MIT
#pragma once

#include "catfield/error.hpp"
#include "catfield/inputs.hpp"
#include "catfield/run.hpp"
