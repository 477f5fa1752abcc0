# SPDX-License-Identifier: MIT
"""catfield:check: how closely a run's realizations reproduce its model, as an HTML page and as JSON."""

import html
import json
import os

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterFile,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber)

from . import help, outputs, package


def resolve_folder(path, context):
    """A relative FOLDER as QGIS reads a relative path: against the project's folder where the project is saved,
    else against the working folder (qgis_process's)."""
    if os.path.isabs(path):
        return path
    project = context.project()
    if project is not None and project.absoluteFilePath():
        return os.path.normpath(project.pathResolver().readPath("./" + path))
    return os.path.abspath(path)


def _number(value, digits=3):
    return "" if value is None else f"{value:.{digits}f}"


def _spread(values):
    if not values:
        return "", "", ""
    return _number(values["mean"]), _number(values["min"]), _number(values["max"])


def _table(title, head, rows):
    cells = "".join(f"<th>{html.escape(str(name))}</th>" for name in head)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(value))}</td>" for value in row) + "</tr>\n"
                   for row in rows)
    return f"<h2>{html.escape(title)}</h2>\n<table border=\"1\">\n<tr>{cells}</tr>\n{body}</table>\n"


def page(folder, values):
    """The HTML page of a check's values: the summary, the proportions, the mean lengths, the largest differences."""
    summary = (f"<p>{values['validRealizations']} of {values['realizationFiles']} realizations are valid; lags up "
               f"to {values['maxLag']} cells of {values['cellSize']} map units; {values['categories']} classes.</p>")
    proportions = _table("Proportions", ["class", "target", "samples", "realizations (mean)", "min", "max"], [
        (entry["name"], _number(entry["target"]), _number(entry["samples"]), *_spread(entry["realizations"]))
        for entry in values.get("proportions", [])])
    lengths = _table("Mean lengths (cells)", ["class", "direction", "model", "samples", "realizations (mean)", "min",
                                              "max"], [
        (entry["name"], entry["direction"], _number(entry["model"], 2), _number(entry["samples"], 2),
         *_spread(entry["realizations"])) for entry in values.get("meanLengths", [])])
    names = values.get("categoryNames", [])
    differences = _table("Largest differences between the realizations' transiograms and the model",
                         ["rank", "from", "to", "largest", "mean"], [
        (entry["rank"], names[entry["from"] - 1], names[entry["to"] - 1], _number(entry["largest"]),
         _number(entry["mean"])) for entry in values.get("differences", [])])
    warnings = "".join(f"<p>{html.escape(str(text))}</p>\n" for text in values.get("proportionWarnings", []))
    return (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Check of {html.escape(folder)}</title>"
            f"</head><body>\n<h1>Check of {html.escape(folder)}</h1>\n{summary}\n{warnings}{proportions}{lengths}"
            f"{differences}</body></html>\n")


class CheckAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "check"

    def displayName(self):
        return "Check a run against its model"

    def shortHelpString(self):
        return ("<p>Compares the realizations of a run folder (the RUN_FOLDER of catfield:simulate) with the model "
                "they were drawn from and with the samples: the classes' proportions, their mean lengths and the "
                "transition probabilities by lag (transiograms), along the rows and the columns.</p>"
                "<p>FOLDER: the run folder; a relative path is read as QGIS reads one (against the project's "
                "folder, else the working folder). MAX_LAG: the largest lag compared (default: that of the search "
                "radius).</p><h3>Outputs</h3><ul><li><b>Check</b> (OUTPUT_HTML): a page of the summary, the "
                "proportions, the mean lengths and the largest differences.</li><li><b>Check as JSON</b> (JSON, "
                "on request): every value, transiograms included.</li></ul>"
                + help.parameters_help(self))

    def createInstance(self):
        return CheckAlgorithm()

    def initAlgorithm(self, config=None):
        self.addParameter(QgsProcessingParameterFile(
            "FOLDER", "Run folder", behavior=QgsProcessingParameterFile.Folder))
        self.addParameter(QgsProcessingParameterNumber(
            "MAX_LAG", "Largest lag (default: the largest lag of the search radius)", optional=True, minValue=1))
        self.addParameter(QgsProcessingParameterNumber(
            "THREADS", "Threads (0: every processor)", defaultValue=0, minValue=0))
        self.addParameter(QgsProcessingParameterFileDestination(
            "OUTPUT_HTML", "Check", fileFilter="HTML files (*.html)"))
        self.addParameter(QgsProcessingParameterFileDestination(
            "JSON", "Check as JSON", fileFilter="JSON files (*.json)", optional=True, createByDefault=False))

    def processAlgorithm(self, parameters, context, feedback):
        catfield = package.load()
        folder = resolve_folder(self.parameterAsFile(parameters, "FOLDER", context), context)
        if not os.path.isdir(folder):
            raise QgsProcessingException(f"FOLDER {folder} is not a folder")
        destinations = {"OUTPUT_HTML": self.parameterAsFileOutput(parameters, "OUTPUT_HTML", context)}
        if parameters.get("JSON"):
            destinations["JSON"] = self.parameterAsFileOutput(parameters, "JSON", context)
        outputs.check_destinations(destinations)
        threads = self.parameterAsInt(parameters, "THREADS", context) or None
        max_lag = self.parameterAsInt(parameters, "MAX_LAG", context) if parameters.get("MAX_LAG") is not None else None
        with package.speaking_qgis(feedback), outputs.Publication() as publication:
            values = catfield.check(catfield.read_folder(folder), catfield.Result.read(folder, threads=threads),
                                    max_lag=max_lag, threads=threads)
            with open(publication.temporary(destinations["OUTPUT_HTML"]), "w", encoding="utf-8") as file:
                file.write(page(folder, values))
            if "JSON" in destinations:
                with open(publication.temporary(destinations["JSON"]), "w", encoding="utf-8") as file:
                    json.dump(values, file, indent=1)
            publication.commit()
        return dict(destinations)
