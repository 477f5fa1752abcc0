"""catfield:simulate: samples and a template in, the most probable class, the probabilities and the realizations out."""

import os
import re
import shutil

from qgis.core import (QgsProcessingAlgorithm, QgsProcessingException, QgsProcessingParameterFileDestination,
                       QgsProcessingParameterFolderDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination, QgsRasterFileWriter, QgsSettings)

from . import backend, rasters, samples, styles

# Shares of the progress bar: the import and the estimate are quick, catfield takes the rest but the export.
_SIMULATION_STARTS, _SIMULATION_ENDS = 5.0, 90.0


def programs():
    return backend.find_programs(QgsSettings().value(backend.PROGRAMS_SETTING, "") or None)


def raster_driver(path):
    extension = os.path.splitext(path)[1].lstrip(".")
    return (QgsRasterFileWriter.driverForExtension(extension) if extension else "") or "GTiff"


def estimate_arguments(algorithm, parameters, context, run_folder, template):
    """The options of catfield-tools transitions that make the run's PARAMETERS.TXT."""
    return ["transitions", os.path.join(run_folder, "SAMPLES.TXT"),
            "--categories", str(samples.category_count(run_folder)),
            "--search-radius", str(algorithm.parameterAsInt(parameters, "SEARCH_RADIUS", context)),
            "--seed", str(algorithm.parameterAsInt(parameters, "SEED", context)),
            "--realizations", str(algorithm.parameterAsInt(parameters, "REALIZATIONS", context)),
            "--cell-size", repr(template.rasterUnitsPerPixelX())]


def add_run_parameters(algorithm):
    algorithm.addParameter(QgsProcessingParameterNumber(
        "SEARCH_RADIUS", "Search radius (cells)", defaultValue=12, minValue=1))
    algorithm.addParameter(QgsProcessingParameterNumber("REALIZATIONS", "Realizations", defaultValue=100, minValue=1))
    algorithm.addParameter(QgsProcessingParameterNumber("SEED", "Seed", defaultValue=1))


def _publish_report(run_folder, destination):
    """Copies report.html to DESTINATION with its images in a folder beside it named after it."""
    images = os.path.splitext(os.path.basename(destination))[0] + "_files"
    folder = os.path.dirname(os.path.abspath(destination))
    with open(os.path.join(run_folder, "report.html"), encoding="utf-8") as file:
        page = re.sub(r'(src|href)="report/', lambda m: f'{m.group(1)}="{images}/', file.read())
    shutil.copytree(os.path.join(run_folder, "report"), os.path.join(folder, images), dirs_exist_ok=True)
    temporary = os.path.join(folder, f".catfield-unfinished-{os.getpid()}-{os.path.basename(destination)}")
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(page)
    os.replace(temporary, destination)


class SimulateAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "simulate"

    def displayName(self):
        return "Simulate a categorical field"

    def shortHelpString(self):
        return ("Estimates the lag-dependent transition probabilities from the samples (the model blending data "
                "and a continuous-lag Markov chain), runs catfield on the template's grid and writes the most "
                "probable class (the samples' codes, paletted and named), one probability band per class and, "
                "on request, the realizations and the HTML report. Cells outside the study area (the "
                "template's NODATA) are NODATA in every output.")

    def createInstance(self):
        return SimulateAlgorithm()

    def initAlgorithm(self, config=None):
        samples.add_sample_parameters(self)
        add_run_parameters(self)
        self.addParameter(QgsProcessingParameterNumber(
            "THREADS", "Threads (0: every processor)", defaultValue=0, minValue=0))
        self.addParameter(QgsProcessingParameterRasterDestination("MOST_PROBABLE", "Most probable class"))
        self.addParameter(QgsProcessingParameterRasterDestination("PROBABILITIES", "Probabilities"))
        self.addParameter(QgsProcessingParameterRasterDestination(
            "REALIZATIONS_OUTPUT", "Realizations", optional=True, createByDefault=False))
        self.addParameter(QgsProcessingParameterFileDestination(
            "REPORT", "Report", fileFilter="HTML files (*.html)", optional=True, createByDefault=False))
        self.addParameter(QgsProcessingParameterFolderDestination(
            "RUN_FOLDER", "catfield's run folder (for catfield:check)", optional=True, createByDefault=False))

    def processAlgorithm(self, parameters, context, feedback):
        try:
            return self._simulate(parameters, context, feedback)
        except backend.CatfieldError as error:
            raise QgsProcessingException(str(error))
        except backend.RunCanceled:
            raise QgsProcessingException("The run was canceled; no output was written.")

    def _simulate(self, parameters, context, feedback):
        found = programs()
        realizations = self.parameterAsInt(parameters, "REALIZATIONS", context)
        outputs = {name: self.parameterAsOutputLayer(parameters, name, context)
                   for name in ("MOST_PROBABLE", "PROBABILITIES", "REALIZATIONS_OUTPUT")}
        report = self.parameterAsFileOutput(parameters, "REPORT", context)
        run_copy = self.parameterAsString(parameters, "RUN_FOLDER", context) if parameters.get("RUN_FOLDER") else ""
        with backend.RunFolder() as run:
            template = samples.import_samples(self, parameters, context, feedback, found, run)
            feedback.setProgress(2)
            backend.tools(found, [*estimate_arguments(self, parameters, context, run, template),
                                  "--write-parameters", os.path.join(run, "PARAMETERS.TXT")], run, feedback)
            feedback.setProgress(_SIMULATION_STARTS)
            backend.simulate(found, run, realizations, feedback,
                             threads=self.parameterAsInt(parameters, "THREADS", context),
                             progress_from=_SIMULATION_STARTS, progress_to=_SIMULATION_ENDS)
            exported = os.path.join(run, "gis")
            os.mkdir(exported)
            # Only the grids an output needs: on large grids exporting the realizations is most of the export.
            written = sorted(os.listdir(run))
            grids = ["OPCON.TXT", *(name for name in written if re.fullmatch(r"PROBAB\d\d\.TXT", name))]
            if outputs["REALIZATIONS_OUTPUT"]:
                grids += [name for name in written if re.fullmatch(r"REALIZ\d\d\.TXT", name)]
            for grid in grids:
                backend.tools(found, ["export", os.path.join(run, grid), "--to", "tif", "--codes",
                                      os.path.join(exported, os.path.splitext(grid)[0] + ".tif")], run, feedback)
            if report:
                backend.tools(found, ["report", run], run, feedback)
            if feedback.isCanceled():
                raise backend.RunCanceled()

            names = rasters.category_names(rasters.read_classes(run))
            results = {}
            opcon = os.path.join(exported, "OPCON.tif")
            rasters.write_bands([opcon], outputs["MOST_PROBABLE"], raster_driver(outputs["MOST_PROBABLE"]),
                                ["most probable class"])
            results["MOST_PROBABLE"] = outputs["MOST_PROBABLE"]
            rasters.write_bands(rasters.numbered(exported, "PROBAB"), outputs["PROBABILITIES"],
                                raster_driver(outputs["PROBABILITIES"]), names)
            results["PROBABILITIES"] = outputs["PROBABILITIES"]
            if outputs["REALIZATIONS_OUTPUT"]:
                kept = rasters.numbered(exported, "REALIZ")
                rasters.write_bands(kept, outputs["REALIZATIONS_OUTPUT"],
                                    raster_driver(outputs["REALIZATIONS_OUTPUT"]),
                                    [f"realization {index}" for index in range(1, len(kept) + 1)])
                results["REALIZATIONS_OUTPUT"] = outputs["REALIZATIONS_OUTPUT"]
            if report:
                _publish_report(run, report)
                results["REPORT"] = report
            if run_copy:
                shutil.copytree(run, run_copy, dirs_exist_ok=True,
                                ignore=shutil.ignore_patterns("gis", "points.gpkg", "classes.csv"))
                results["RUN_FOLDER"] = run_copy
        for name in ("MOST_PROBABLE", "REALIZATIONS_OUTPUT"):
            if name in results:
                styles.write_default_style(results[name], results["MOST_PROBABLE"])
                styles.style_on_load(context, results[name])
        feedback.setProgress(100)
        return results
