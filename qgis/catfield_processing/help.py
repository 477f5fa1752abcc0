# SPDX-License-Identifier: MIT
"""The parameters' part of an algorithm's help: each parameter's name, its meaning, its default and its range, which
qgis_process help does not show of its own."""

import html

from qgis.core import QgsProcessingDestinationParameter, QgsProcessingParameterEnum, QgsProcessingParameterNumber


def _default(definition):
    value = definition.defaultValue()
    if isinstance(definition, QgsProcessingParameterEnum) and value is not None:
        return definition.options()[int(value)]
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return None if value in (None, "") else str(value)


def _number(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


def parameters_help(algorithm):
    """An HTML list of ALGORITHM's parameters and outputs."""
    items = []
    for definition in algorithm.parameterDefinitions():
        notes = []
        default = _default(definition)
        if default is not None and not isinstance(definition, QgsProcessingDestinationParameter):
            notes.append(f"default {default}")
        if isinstance(definition, QgsProcessingParameterNumber):
            low, high = definition.minimum(), definition.maximum()
            if low > -1e300:
                notes.append(f"from {_number(low)}" + (f" to {_number(high)}" if high < 1e300 else ""))
        if definition.flags() & definition.FlagOptional:
            notes.append("optional")
        items.append(f"<li><b>{definition.name()}</b>: {html.escape(definition.description())}"
                     + (f" ({'; '.join(notes)})" if notes else "") + "</li>")
    return "<h3>Parameters</h3><ul>" + "".join(items) + "</ul>"
