"""catfield:check: how closely a run's realizations reproduce its model, as an HTML page and as JSON."""

import html
import os
import shutil

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterFile,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber)

from . import backend
from .simulate_algorithm import programs


def _replace(destination, write):
    folder = os.path.dirname(os.path.abspath(destination))
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(folder, f".catfield-unfinished-{os.getpid()}-{os.path.basename(destination)}")
    write(temporary)
    os.replace(temporary, destination)


class CheckAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "check"

    def displayName(self):
        return "Check a run against its model"

    def shortHelpString(self):
        return ("Compares the realizations of a catfield run folder (for instance the RUN_FOLDER of "
                "catfield:simulate) with its model and samples, as catfield-tools check does: proportions, mean "
                "lengths and transiograms.")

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
        try:
            return self._check(parameters, context, feedback)
        except backend.CatfieldError as error:
            raise QgsProcessingException(str(error))
        except backend.RunCanceled:
            raise QgsProcessingException("The check was canceled; no output was written.")

    def _check(self, parameters, context, feedback):
        found = programs()
        folder = self.parameterAsFile(parameters, "FOLDER", context)
        page = self.parameterAsFileOutput(parameters, "OUTPUT_HTML", context)
        json_destination = self.parameterAsFileOutput(parameters, "JSON", context)
        threads = self.parameterAsInt(parameters, "THREADS", context)
        with backend.RunFolder() as scratch:
            arguments = ["check", folder, "--json", os.path.join(scratch, "check.json")]
            if threads:
                arguments += ["--threads", str(threads)]
            if parameters.get("MAX_LAG") is not None:
                arguments += ["--max-lag", str(self.parameterAsInt(parameters, "MAX_LAG", context))]
            text, _ = backend.tools(found, arguments, scratch, feedback, on_stdout_line=lambda line: None)

            def write_page(path):
                with open(path, "w", encoding="utf-8") as file:
                    file.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Check of "
                               f"{html.escape(folder)}</title></head><body>\n<pre>{html.escape(text)}</pre>\n"
                               "</body></html>\n")

            _replace(page, write_page)
            results = {"OUTPUT_HTML": page}
            if json_destination:
                _replace(json_destination, lambda path: shutil.copyfile(os.path.join(scratch, "check.json"), path))
                results["JSON"] = json_destination
        return results
